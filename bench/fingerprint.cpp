// Throughput of the upload-source fingerprint over a file in the page cache,
// beside raw OpenSSL SHA-256 over the same bytes in memory in the same run.
// Prints its figures; not a test.
//
//   bench_fingerprint [MiB]      (default 1024)
//
// The file is written to a temporary folder, read once to be sure it sits
// in the page cache, and removed afterwards. Each figure is the best of a
// few rounds, so that a busy neighbour on the machine costs less.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "upload_source/upload_source.hpp"
#include "sha256_bench.hpp"

namespace {

using sha256_bench::Clock;
using sha256_bench::seconds_since;

constexpr int kRounds = 3;

double fingerprint_file(const std::filesystem::path& path) {
  const auto identity = velun_lib::upload_source::SourceIdentity::read(path);
  auto file = velun_lib::upload_source::open_pinned(path);
  if (!identity || !file) {
    std::fprintf(stderr, "bench_fingerprint: cannot open the file\n");
    std::exit(1);
  }
  const auto start = Clock::now();
  const auto sum = velun_lib::upload_source::fingerprint(path, std::move(*file), *identity, {});
  const double elapsed = seconds_since(start);
  if (!sum) {
    std::fprintf(stderr, "bench_fingerprint: %s\n", sum.error().c_str());
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  const auto bytes = sha256_bench::pattern_bytes(size);

  std::string pattern = (std::filesystem::temp_directory_path() / "velun-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path folder = pattern;
  const auto path = folder / "source.bin";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  fingerprint_file(path);  // warms the page cache

  double raw = 1e9, ours = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    raw = std::min(raw, sha256_bench::raw_sha256(bytes));
    ours = std::min(ours, fingerprint_file(path));
  }
  std::filesystem::remove_all(folder);

  const double gb = static_cast<double>(size) / 1e9;
  std::printf("fingerprint of %zu MiB in the page cache (best of %d)\n", mib, kRounds);
  std::printf("  raw OpenSSL SHA-256 in memory  %6.2f GB/s\n", gb / raw);
  std::printf("  fingerprint                    %6.2f GB/s\n", gb / ours);
  std::printf("  ratio                          %6.2f (target at least 0.90)\n", raw / ours);
  return 0;
}
