// Opening a source log of 100,000 records beside parsing the same lines
// with nlohmann-json alone (no records, no indexes), and protection queries
// per second on the opened log.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "assistant/content/content.hpp"

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRecords = 100'000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Source source_of(int i) {
  const Level privacy = i % 3 == 0 ? Level(Privacy::standard) : Level(Privacy::private_);
  const std::string folder = "/home/u/Documents/f" + std::to_string(i % 997) + "/s" + std::to_string(i % 13);
  return Source{folder + "/file" + std::to_string(i) + ".pdf", privacy,
                Identity{2049, 1'000'000u + static_cast<std::uint64_t>(i), std::nullopt, false},
                Identity{2049, 500'000u + static_cast<std::uint64_t>(i % 997), std::nullopt, false}};
}

}  // namespace

int main() {
  char pattern[] = "/tmp/velun-bench-sources-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path policy = fs::path(pattern) / "u.content.json";
  std::string bytes;
  for (int i = 0; i < kRecords; ++i) {
    bytes += *source_log::line({"file-" + std::to_string(i / 2), static_cast<std::uint64_t>(i % 2), source_of(i)});
    bytes += '\n';
  }
  std::ofstream(source_log::path(policy), std::ios::binary) << bytes;

  // The plain parse reads the file too, so that both sides pay for it.
  const auto plain_start = Clock::now();
  std::ifstream in(source_log::path(policy), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::size_t parsed = 0;
  for (std::size_t start = 0, end = all.find('\n'); end != std::string::npos; start = end + 1, end = all.find('\n', start))
    parsed += nlohmann::json::parse(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(end),
                                    nullptr, false)
                  .is_object();
  const double plain = seconds_since(plain_start);

  const auto open_start = Clock::now();
  auto log = source_log::Log::open(policy, false);
  const double opened = seconds_since(open_start);
  if (!log || parsed != kRecords || log->committed().size() != kRecords) return 2;

  std::mt19937 random(1);
  constexpr int kQueries = 1'000'000;
  int protected_count = 0;
  const auto query_start = Clock::now();
  for (int q = 0; q < kQueries; ++q) {
    // Half the questions are about files in folders no source lies in.
    const int i = static_cast<int>(random() % (2 * kRecords));
    const Identity identity{2049, 1'000'000u + static_cast<std::uint64_t>(i), std::nullopt, false};
    const fs::path folder = i < kRecords ? fs::path(source_of(i).path).parent_path() : fs::path("/home/u/Other") / std::to_string(i);
    protected_count += log->is_protected(folder / "other.txt", {&identity, 1});
  }
  const double queries = seconds_since(query_start);

  std::printf("source log of %d records (%zu bytes)\n", kRecords, bytes.size());
  std::printf("  nlohmann parse only: %.3f s\n", plain);
  std::printf("  Log::open:           %.3f s (ratio %.2f, target at least 0.5)\n", opened, plain / opened);
  std::printf("  protection queries:  %.0f per second (%d of %d protected)\n", kQueries / queries, protected_count,
              kQueries);
  fs::remove_all(pattern);
  return 0;
}
