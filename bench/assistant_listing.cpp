// How fast the assistant searches a granted tree: `scan_walk` in search mode
// over a tree of 10,000 entries already in the page cache (a name filter
// that matches nothing, so every entry is examined and none is returned),
// in entries per second, beside a plain recursive readdir(3) + fstatat(2)
// of the same tree in the same run. Then one flat folder of 300,000 files:
// how long a page of it takes, and a listing whose deadline has already
// passed (it should read next to nothing of the folder).
//
//   bench_assistant_listing [rounds, default 20] [flat folder entries, default 300000]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assistant/listing/listing.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace listing = velun_lib::assistant::listing;

namespace {

constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 999;  // with the folders: 10,000 entries

void make_tree(const fs::path& root) {
  for (int d = 0; d < kFolders; ++d) {
    const auto folder = root / ("folder" + std::to_string(d));
    fs::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ".txt")) << "x";
  }
}

// Entries of the tree below path, by readdir and fstatat, folders entered.
std::size_t plain_walk(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat status{};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++count;
    if (S_ISDIR(status.st_mode)) folders.push_back(path + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const auto& folder : folders) count += plain_walk(folder);
  return count;
}

// Seconds one listing of folder takes, with the clock given.
double listing_seconds(const fs::path& folder, const listing::Clock& now, bool& limited) {
  listing::ScanRequest request{{folder}, folder.native(), false, 0, {}};
  listing::ScanShared shared;
  listing::ScanOptions options;
  options.now = now;
  const auto start = Clock::now();
  auto found = listing::scan_walk(request, shared, options);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (!found) {
    std::fprintf(stderr, "listing failed: %s\n", found.error().c_str());
    std::exit(1);
  }
  limited = found->limited;
  return took;
}

void flat_folder(const fs::path& base, int entries) {
  const fs::path folder = base / "Flat";
  fs::create_directories(folder);
  for (int f = 0; f < entries; ++f) {
    const int fd = ::open((folder / ("f" + std::to_string(f))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  bool limited = false;
  const double page = listing_seconds(folder, {}, limited);
  // The deadline has passed by the time the first entry is taken.
  Clock::time_point first{};
  const auto late = [&first] {
    if (first == Clock::time_point{}) {
      first = Clock::now();
      return first;
    }
    return first + std::chrono::seconds(10);
  };
  bool late_limited = false;
  const double past = listing_seconds(folder, late, late_limited);
  std::printf("flat folder of %d entries: first page %.1f ms%s; deadline already past %.1f ms%s\n", entries,
              page * 1000, limited ? " (limited)" : "", past * 1000, late_limited ? " (limited)" : " (NOT limited)");
}

template <class Step>
double entries_per_second(int rounds, Step step) {
  std::size_t entries = 0;
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) entries += step();
  return static_cast<double>(entries) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::string pattern = (fs::temp_directory_path() / "velun-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path base = fs::canonical(pattern);
  const fs::path root = base / "Granted";
  make_tree(root);
  ::setenv("HOME", base.c_str(), 1);

  listing::ScanRequest request{{root}, root.native(), true, 0, {}};
  request.filters.name_contains = "no such name";
  double slowest_walk = 0;
  bool complete = true;
  const auto walked = [&] {
    listing::ScanShared shared;
    const auto start = Clock::now();
    auto found = listing::scan_walk(request, shared);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (took > slowest_walk) slowest_walk = took;
    if (!found) {
      std::fprintf(stderr, "walk failed: %s\n", found.error().c_str());
      std::exit(1);
    }
    complete = complete && !found->limited && found->visited == 10'000u;
    return static_cast<std::size_t>(found->visited);
  };
  walked();  // the page cache
  plain_walk(root.native());

  const double scanned = entries_per_second(rounds, walked);
  const double plain = entries_per_second(rounds, [&] { return plain_walk(root.native()); });
  std::printf("tree: %d folders of %d files (10,000 entries), %d rounds, whole walk each: %s\n", kFolders,
              kFilesPerFolder, rounds, complete ? "yes" : "NO");
  std::printf("scan_walk:          %10.0f entries/s (slowest 10,000-entry walk %.3f s)\n", scanned, slowest_walk);
  std::printf("readdir + fstatat:  %10.0f entries/s\n", plain);
  std::printf("ratio:              %10.3f (target at least 0.25; 10,000 entries well inside a second)\n",
              scanned / plain);
  flat_folder(base, argc > 2 ? std::atoi(argv[2]) : 300'000);
  fs::remove_all(base);
  return 0;
}
