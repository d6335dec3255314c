// MB/s of the page's transfer engine uploading one 512 MiB file into an
// encrypted folder of the local service in the real window (encryption, 16
// MiB parts), beside a bare page script making the same native calls and
// requests four parts at a time, alternating in the same run. The ratio is
// engine / bare; the aim is at least 0.9.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../tests/support/test_service.hpp"
#include "../tests/window/keyring_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using window_test::json;

constexpr const char* user = "3d5f7a9b-2e4a-4b6c-9d8e-0f1a2b3c4d5e";
constexpr std::size_t file_size = std::size_t{512} << 20;
constexpr int rounds = 2;

json control(const velun_test::TestService& service, const char* method, const std::string& path, const json& body) {
  return json::parse(velun_test::test_service_detail::request(service.control_port(), method, path, body.dump()));
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_random(const fs::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(11);
  std::string chunk(1 << 20, '\0');
  for (std::size_t done = 0; done < size; done += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(chunk.data() + i, &value, 8);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
  }
}

}  // namespace

int main() {
  velun_test::TestService service;
  const json seeded = control(service, "POST", "/reset",
                              {{"accounts", {{{"id", user},
                                              {"email", "bench-up@velun.test"},
                                              {"token", "tok"},
                                              {"tree", {{{"folder", "Sealed"}, {"privacyLevel", "private"}}}}}}}});
  const std::string folder_id = seeded["accounts"][0]["ids"]["Sealed"];
  control(service, "POST", "/settings", {{"partSize", 16 << 20}});

  const fs::path ca = fs::temp_directory_path() / ("velun-bench-uploads-ca-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca) << service.ca_pem();
  const std::string harness = std::string(VELUN_BINARY_DIR) + "/ui-harness";
  // The encrypted upload needs a master key, kept in the desktop's Secret Service.
  window_test::KeyringDesktop computer({"--asset-dir", harness, "--index", harness + "/harness.html",
                                        "--service-connect-to",
                                        "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()),
                                        "--service-ca", ca.string()});
  auto& app = computer.app;
  const fs::path source = computer.desktop.root() / "files/big.bin";
  fs::create_directories(source.parent_path());
  write_random(source, file_size);

  const json input = {{"userId", user},
                      {"folderId", folder_id},
                      {"file", {{"path", source.string()}, {"name", "big.bin"}}},
                      {"rounds", rounds}};
  const std::string script = read_text(fs::path(VELUN_SOURCE_DIR) / "bench/engine_uploads.js");
  const json seen = app->eval("const input = " + input.dump() + ";\n" + script, std::chrono::minutes(20));
  fs::remove(ca);
  if (!seen.contains("rounds")) {
    std::fprintf(stderr, "bench failed: %s\n%s\n", seen.dump().c_str(), app->stderr_text().c_str());
    return 1;
  }
  double bare_best = 0;
  double engine_best = 0;
  for (const auto& round : seen["rounds"]) {
    const double bare = round["bare"]["bytes"].get<double>() / 1e6 / round["bare"]["seconds"].get<double>();
    const double engine = round["engine"]["bytes"].get<double>() / 1e6 / round["engine"]["seconds"].get<double>();
    std::printf("round: bare %.1f MB/s, engine %.1f MB/s\n", bare, engine);
    bare_best = std::max(bare_best, bare);
    engine_best = std::max(engine_best, engine);
  }
  std::printf("one %zu MiB encrypted upload, best of %d rounds: bare script %.1f MB/s, engine %.1f MB/s\n",
              file_size >> 20, rounds, bare_best, engine_best);
  std::printf("ratio engine / bare: %.2f (target >= 0.90)\n", engine_best / bare_best);
  return 0;
}
