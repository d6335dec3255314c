// The assistant store's durable writes beside plain write + sync + rename of
// the same bytes, index appends beside plain append + sync, and loading a
// store with many copy records.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "assistant/persistence.hpp"

namespace fs = std::filesystem;
using namespace velun_lib::assistant;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void plain_replace(const fs::path& path, const std::string& bytes) {
  const fs::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  fs::rename(temporary, path);
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(folder);
  ::close(folder);
}

void plain_append(const fs::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(folder);
  ::close(folder);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/velun-bench-store-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = fs::path(pattern) / "assistant";
  fs::create_directories(folder);
  const fs::path store_path = folder / "u.json";

  Store store;
  while (persistence::serialise_store(store)->size() < 4096) store.roots.emplace_back("/home/user/Documents/folder");
  const std::string bytes = *persistence::serialise_store(store);
  constexpr int kRounds = 200;

  auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i)
    if (!persistence::durable(store_path, bytes)) return 1;
  const double durable_rate = kRounds / seconds_since(start);
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) plain_replace(folder / "plain.json", bytes);
  const double plain_rate = kRounds / seconds_since(start);
  std::printf("durable store of %zu bytes: %.0f/s; plain write+fsync+rename: %.0f/s; ratio %.2f\n", bytes.size(),
              durable_rate, plain_rate, durable_rate / plain_rate);

  start = Clock::now();
  for (int i = 0; i < kRounds; ++i)
    if (!persistence::index(store_path, "+file-" + std::to_string(i))) return 1;
  const double index_rate = kRounds / seconds_since(start);
  start = Clock::now();
  for (int i = 0; i < kRounds; ++i) plain_append(folder / "plain.known", "+file-" + std::to_string(i) + "\n");
  const double append_rate = kRounds / seconds_since(start);
  std::printf("index appends: %.0f/s; plain append+fsync: %.0f/s; ratio %.2f\n", index_rate, append_rate,
              index_rate / append_rate);

  // 10,000 copy records, written directly (their saves are not measured).
  fs::remove_all(folder);
  fs::create_directories(persistence::copies_folder(store_path));
  Session session;
  session.store_path = store_path;
  if (!session.save()) return 1;
  std::string index_text = "1\n";
  for (int i = 0; i < 10'000; ++i) {
    const std::string id = "file-" + std::to_string(i);
    const CopyRecord record{id, "/home/user/" + id, id, Stamp{1, "1", "1:1"}, std::nullopt, std::nullopt};
    FILE* out = std::fopen(persistence::record_path(store_path, id).c_str(), "w");
    std::fputs(persistence::serialise_copy(record)->c_str(), out);
    std::fclose(out);
    index_text += "+" + id + "\n";
  }
  FILE* index = std::fopen(persistence::index_path(store_path).c_str(), "w");
  std::fputs(index_text.c_str(), index);
  std::fclose(index);
  start = Clock::now();
  auto loaded = persistence::load(store_path, false);
  const double load_ms = seconds_since(start) * 1000;
  if (!loaded || loaded->copy_journal.size() != 10'000) return 1;
  std::printf("load of 10000 copy records: %.1f ms\n", load_ms);
  fs::remove_all(pattern);
  return 0;
}
