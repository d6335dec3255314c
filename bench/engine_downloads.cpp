// Files per second of the page's transfer engine downloading a cloud folder
// of 500 files of 64 KiB from the local service in the real window, beside a
// bare page script making the same requests and download_file calls six at
// a time, alternating in the same run. The ratio is engine / bare; the aim
// is at least 0.8.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../tests/support/test_service.hpp"
#include "../tests/window/harness.hpp"

namespace {

namespace fs = std::filesystem;
using window_test::json;

constexpr const char* user = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr int file_count = 500;
constexpr int file_size = 64 * 1024;
constexpr int rounds = 3;

json control(const velun_test::TestService& service, const char* method, const std::string& path, const json& body) {
  return json::parse(velun_test::test_service_detail::request(service.control_port(), method, path, body.dump()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main() {
  velun_test::TestService service;
  json files = json::array();
  for (int i = 0; i < file_count; ++i) files.push_back({{"file", "f" + std::to_string(i) + ".bin"}, {"size", file_size}});
  const json seeded = control(service, "POST", "/reset",
                              {{"accounts", {{{"id", user},
                                              {"email", "bench@velun.test"},
                                              {"token", "tok"},
                                              {"tree", {{{"folder", "Bench"}, {"children", files}}}}}}}});
  const std::string folder_id = seeded["accounts"][0]["ids"]["Bench"];

  const fs::path ca = fs::temp_directory_path() / ("velun-bench-engine-ca-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca) << service.ca_pem();
  window_test::Desktop desktop;
  const fs::path downloads = desktop.root() / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(desktop.root() / "config");
  std::ofstream(desktop.root() / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  const std::string harness = std::string(VELUN_BINARY_DIR) + "/ui-harness";
  auto app = desktop.start_test_flavour({"--asset-dir", harness, "--index", harness + "/harness.html",
                                         "--service-connect-to",
                                         "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()),
                                         "--service-ca", ca.string()});
  window_test::wait_until_painted(*app);

  const json input = {{"userId", user}, {"folder", {{"id", folder_id}, {"name", "Bench"}}}, {"rounds", rounds}};
  const std::string script = read_text(fs::path(VELUN_SOURCE_DIR) / "bench/engine_downloads.js");
  const json seen = app->eval("const input = " + input.dump() + ";\n" + script, std::chrono::minutes(10));
  fs::remove(ca);
  if (!seen.contains("rounds")) {
    std::fprintf(stderr, "bench failed: %s\n%s\n", seen.dump().c_str(), app->stderr_text().c_str());
    return 1;
  }
  double bare_best = 0;
  double engine_best = 0;
  for (const auto& round : seen["rounds"]) {
    const double bare = round["bare"]["files"].get<double>() / round["bare"]["seconds"].get<double>();
    const double engine = round["engine"]["files"].get<double>() / round["engine"]["seconds"].get<double>();
    std::printf("round: bare %.1f files/s, engine %.1f files/s\n", bare, engine);
    bare_best = std::max(bare_best, bare);
    engine_best = std::max(engine_best, engine);
  }
  std::printf("%d files of %d KiB, best of %d rounds: bare script %.1f files/s, engine %.1f files/s\n", file_count,
              file_size / 1024, rounds, bare_best, engine_best);
  std::printf("ratio engine / bare: %.2f (target >= 0.80)\n", engine_best / bare_best);
  return 0;
}
