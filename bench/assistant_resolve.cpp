// How many page paths per second the assistant confines: `resolve` of files
// four levels inside a granted root, every folder on the way holding 100
// entries, beside realpath(3) of the same paths in the same run.
//
//   bench_assistant_resolve [seconds per figure, default 2]
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 100;  // in every folder on the way
constexpr int kFolders = 3;    // of them folders, the rest files

// root/dN/dN/dN/fN: three folder levels, the file on the fourth.
std::vector<std::string> make_tree(const fs::path& root) {
  std::vector<std::string> paths;
  std::vector<fs::path> level{root};
  for (int depth = 0; depth < 4; ++depth) {
    std::vector<fs::path> next;
    for (const auto& folder : level) {
      fs::create_directories(folder);
      for (int i = 0; i < kEntries; ++i) {
        if (depth < 3 && i < kFolders) {
          next.push_back(folder / ("d" + std::to_string(i)));
        } else {
          const auto file = folder / ("f" + std::to_string(i) + ".txt");
          std::ofstream(file) << "x";
          if (depth == 3) paths.push_back(file.string());
        }
      }
    }
    level = std::move(next);
  }
  return paths;
}

template <class Step>
double per_second(const std::vector<std::string>& paths, double seconds, Step step) {
  std::size_t done = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    for (const auto& path : paths) {
      if (!step(path)) {
        std::fprintf(stderr, "failed: %s\n", path.c_str());
        std::exit(1);
      }
      ++done;
    }
  }
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  std::string pattern = (fs::temp_directory_path() / "velun-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path base = fs::canonical(pattern);
  const fs::path root = base / "Granted";
  const auto paths = make_tree(root);
  const std::vector<fs::path> roots{root};

  const double resolved = per_second(paths, seconds, [&](const std::string& path) {
    return velun_lib::assistant::resolve(roots, path, false).has_value();
  });
  const double real = per_second(paths, seconds, [](const std::string& path) {
    char* found = ::realpath(path.c_str(), nullptr);
    std::free(found);
    return found != nullptr;
  });
  std::printf("paths: %zu files four levels inside the root, %d entries per folder\n", paths.size(), kEntries);
  std::printf("resolve:  %10.0f paths/s\n", resolved);
  std::printf("realpath: %10.0f paths/s\n", real);
  std::printf("ratio:    %10.3f (target at least 0.1)\n", resolved / real);
  fs::remove_all(base);
  return 0;
}
