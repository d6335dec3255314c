// A process killed while it runs many real downloads must leave nothing
// behind for the user: the next start's sweep removes every network
// temporary and part file, and any file that was published is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "download_storage/download_storage.hpp"
#include "support/test_service.hpp"
#include "transfer/downloads.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::download_storage::DownloadStorage;

constexpr int downloads = 50;
constexpr std::uint64_t object_size = 1u << 20;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stand-in's object: byte i is i mod 251.
bool is_whole_object(const std::string& bytes) {
  if (bytes.size() != object_size) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (static_cast<unsigned char>(bytes[i]) != i % 251) return false;
  return true;
}

// Runs the downloads in a child process that tells the parent through ready
// once its storage is open; never returns.
[[noreturn]] void download_all(const velun_test::TestService& service, const fs::path& root, int round, int ready) {
  auto storage = DownloadStorage::open(root / "cache", root / "data");
  if (!storage) ::_exit(2);
  velun_lib::transfer::FetchSettings settings;
  settings.network = service.network();
  settings.expected_size = object_size;
  (void)!::write(ready, "x", 1);
  std::vector<std::jthread> running;
  for (int i = 0; i < downloads; ++i) {
    running.emplace_back([&, i] {
      const std::string name = "r" + std::to_string(round) + "-" + std::to_string(i);
      const std::string url =
          velun_test::TestService::url("/objects/kill-" + name + "?size=" + std::to_string(object_size));
      (void)velun_lib::transfer::download_into(settings, {"u", name}, nullptr, root / "Downloads", name, url,
                                               name + ".bin", {}, false, **storage);
    });
  }
  running.clear();
  ::_exit(0);
}

TEST(DownloadKill, AKillDuringManyDownloadsLeavesOnlyWholePublishedFiles) {
  velun_test::TestService service;
  velun_test::TempFolder root;
  std::mt19937 random(std::random_device{}());
  int published = 0;
  for (int round = 0; round < 10; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      download_all(service, root.path(), round, ready[1]);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Fifty downloads of 1 MiB take about 300 ms here: the kill falls from
    // the first requests to the finishing and publishing of most of them.
    const int delay_ms = std::uniform_int_distribution<int>(0, 300)(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    auto storage = DownloadStorage::open(root.path() / "cache", root.path() / "data");
    ASSERT_TRUE(storage) << storage.error();
    EXPECT_TRUE((*storage)->journal()->is_empty()) << "round " << round << ", killed after " << delay_ms << " ms";
    EXPECT_TRUE(fs::is_empty((*storage)->downloads())) << "round " << round << ", killed after " << delay_ms << " ms";
    if (fs::exists(root.path() / "Downloads")) {
      for (const auto& entry : fs::directory_iterator(root.path() / "Downloads")) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".")) << name << " left in round " << round << " after " << delay_ms << " ms";
        EXPECT_TRUE(is_whole_object(read(entry.path()))) << name << " is partial";
        ++published;
        fs::remove(entry.path());
      }
    }
    storage->reset();
  }
  // Not a requirement of the program, but a kill that never caught a
  // download after it was published would test less than it claims.
  RecordProperty("published", published);
}

}  // namespace
