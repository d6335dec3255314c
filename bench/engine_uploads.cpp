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
#include <string>

#include "../tests/window/keyring_desktop.hpp"
#include "engine_bench.hpp"

namespace {

namespace fs = std::filesystem;
using engine_bench::control;
using window_test::json;

constexpr const char* user = "3d5f7a9b-2e4a-4b6c-9d8e-0f1a2b3c4d5e";
constexpr std::size_t file_size = std::size_t{512} << 20;
constexpr int rounds = 2;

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

  const engine_bench::CaFile ca(service, "velun-bench-uploads-ca");
  // The encrypted upload needs a master key, kept in the desktop's Secret Service.
  window_test::KeyringDesktop computer(engine_bench::harness_args(service, ca));
  auto& app = computer.app;
  const fs::path source = computer.desktop.root() / "files/big.bin";
  fs::create_directories(source.parent_path());
  write_random(source, file_size);

  const json input = {{"userId", user},
                      {"folderId", folder_id},
                      {"file", {{"path", source.string()}, {"name", "big.bin"}}},
                      {"rounds", rounds}};
  const json seen = engine_bench::run_script(*app, "engine_uploads", input, std::chrono::minutes(20));
  const auto best = engine_bench::print_rounds(seen, *app, "bytes", 1e-6, "MB/s");
  if (!best) return 1;
  std::printf("one %zu MiB encrypted upload, best of %d rounds: bare script %.1f MB/s, engine %.1f MB/s\n",
              file_size >> 20, rounds, best->bare, best->engine);
  std::printf("ratio engine / bare: %.2f (target >= 0.90)\n", best->engine / best->bare);
  return 0;
}
