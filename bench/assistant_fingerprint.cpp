// Throughput of the assistant's fingerprint of a local file in the page
// cache, through the whole command path (disk claim, session copy,
// confinement, stamps around the read, commit), beside raw OpenSSL SHA-256
// of the same bytes in memory in the same run. Prints its figures; not a
// test.
//
//   bench_assistant_fingerprint [MiB]      (default 1024)
//
// The file is written to a temporary folder granted as the session's root,
// read once to be sure it sits in the page cache, and removed afterwards.
// The session's digests are forgotten before every round, so that each
// round reads the whole file. Each figure is the best of a few rounds.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assistant/copies.hpp"
#include "sha256_bench.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant;
using sha256_bench::Clock;
using sha256_bench::seconds_since;

constexpr int kRounds = 3;

// Blocking jobs on threads of their own; the watcher's later looks are
// dropped (nothing stops these runs).
class ThreadWorkers final : public Workers {
 public:
  ~ThreadWorkers() override {
    for (auto& thread : threads_) thread.join();
  }
  void blocking(std::function<void()> job) override { threads_.emplace_back(std::move(job)); }
  void after(std::chrono::milliseconds, std::function<void()>) override {}

 private:
  std::vector<std::thread> threads_;
};

double fingerprint_file(Assistant& assistant, const fs::path& path) {
  {
    auto slot = assistant.session()->lock();
    (**slot)->fingerprints.clear();
  }
  auto workers = std::make_shared<ThreadWorkers>();
  std::promise<std::expected<Fingerprint, std::string>> done;
  auto found = done.get_future();
  const auto start = Clock::now();
  cached_fingerprint_for(
      assistant, workers, path.string(), std::nullopt,
      [&done](std::expected<Fingerprint, std::string> result) { done.set_value(std::move(result)); });
  const auto result = found.get();
  const double elapsed = seconds_since(start);
  if (!result) {
    std::fprintf(stderr, "bench_assistant_fingerprint: %s\n", result.error().c_str());
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t size = mib << 20;
  const auto bytes = sha256_bench::pattern_bytes(size);

  std::string pattern = (fs::temp_directory_path() / "velun-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path folder = fs::canonical(pattern);
  const auto path = folder / "source.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  Assistant assistant{std::make_shared<content::SharedPolicies>()};
  {
    Session session;
    session.instance = "bench";
    session.store_path = folder / "store.json";
    session.store.roots = {folder};
    **assistant.session()->lock() = std::move(session);
  }
  fingerprint_file(assistant, path);  // warms the page cache

  double raw = 1e9, ours = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    raw = std::min(raw, sha256_bench::raw_sha256(bytes));
    ours = std::min(ours, fingerprint_file(assistant, path));
  }
  fs::remove_all(folder);

  const double gb = static_cast<double>(size) / 1e9;
  std::printf("assistant fingerprint of %zu MiB in the page cache (best of %d)\n", mib, kRounds);
  std::printf("  raw OpenSSL SHA-256 in memory  %6.2f GB/s\n", gb / raw);
  std::printf("  assistant_fingerprint          %6.2f GB/s\n", gb / ours);
  std::printf("  ratio                          %6.2f (target at least 0.90)\n", raw / ours);
  return 0;
}
