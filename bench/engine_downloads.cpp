// Files per second of the page's transfer engine downloading a cloud folder
// of 500 files of 64 KiB from the local service in the real window, beside a
// bare page script making the same requests and download_file calls six at
// a time, alternating in the same run. The ratio is engine / bare; the aim
// is at least 0.8.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_bench.hpp"

namespace {

namespace fs = std::filesystem;
using engine_bench::control;
using window_test::json;

constexpr const char* user = "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d";
constexpr int file_count = 500;
constexpr int file_size = 64 * 1024;
constexpr int rounds = 3;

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

  const engine_bench::CaFile ca(service, "velun-bench-engine-ca");
  window_test::Desktop desktop;
  const fs::path downloads = desktop.root() / "Downloads";
  fs::create_directories(downloads);
  fs::create_directories(desktop.root() / "config");
  std::ofstream(desktop.root() / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  auto app = desktop.start_test_flavour(engine_bench::harness_args(service, ca));
  window_test::wait_until_painted(*app);

  const json input = {{"userId", user}, {"folder", {{"id", folder_id}, {"name", "Bench"}}}, {"rounds", rounds}};
  const json seen = engine_bench::run_script(*app, "engine_downloads", input, std::chrono::minutes(10));
  const auto best = engine_bench::print_rounds(seen, *app, "files", 1, "files/s");
  if (!best) return 1;
  std::printf("%d files of %d KiB, best of %d rounds: bare script %.1f files/s, engine %.1f files/s\n", file_count,
              file_size / 1024, rounds, best->bare, best->engine);
  std::printf("ratio engine / bare: %.2f (target >= 0.80)\n", best->engine / best->bare);
  return 0;
}
