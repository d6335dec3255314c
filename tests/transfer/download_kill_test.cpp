// A process killed at any durable step of a real download must leave
// nothing behind for the user: the next start's sweep removes every network
// temporary and part file, and the file is there, whole, once it was
// published.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "download_storage/download_storage.hpp"
#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"
#include "support/test_service.hpp"
#include "transfer/downloads.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::download_storage::DownloadStorage;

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

TEST(DownloadKill, AKillAtAnyStepLeavesTheFileWholeOnceItWasPublishedAndNothingElse) {
  velun_test::TestService service;
  velun_test::TempFolder root;
  const fs::path downloads = root.path() / "Downloads";
  bool published = false;
  const auto steps = velun_test::kill_at_every_step(
      [&] {
        for (const char* folder : {"cache", "data", "Downloads"}) fs::remove_all(root.path() / folder);
      },
      [&](const velun_test::StepHook& hook) {
        auto storage = DownloadStorage::open(root.path() / "cache", root.path() / "data", hook);
        if (!storage) return 2;
        velun_lib::transfer::FetchSettings settings;
        settings.network = service.network();
        settings.expected_size = object_size;
        const std::string url = velun_test::TestService::url("/objects/kill?size=" + std::to_string(object_size));
        const auto done = velun_lib::transfer::download_into(settings, {"8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e", "file"}, nullptr, downloads, "t1", url,
                                                             "file.bin", {}, false, **storage);
        return done ? 0 : 1;
      },
      [&](const std::string& step) {
        published = published || step == "published";
        auto storage = DownloadStorage::open(root.path() / "cache", root.path() / "data");
        ASSERT_TRUE(storage) << storage.error();
        EXPECT_TRUE((*storage)->journal()->is_empty());
        EXPECT_TRUE(fs::is_empty((*storage)->downloads()));
        std::vector<std::string> left;
        if (fs::exists(downloads)) {
          for (const auto& entry : fs::directory_iterator(downloads)) left.push_back(entry.path().filename());
        }
        EXPECT_EQ(left, published ? std::vector<std::string>{"file.bin"} : std::vector<std::string>{});
        if (published) {
          EXPECT_TRUE(is_whole_object(read(downloads / "file.bin"))) << "the published file is partial";
        }
      },
      [&](int status) { EXPECT_EQ(status, 0) << "the download failed"; });
  // A plain download whose network temporary lies on the destination's file
  // system is renamed into place: no part file, no register entry.
  for (const char* step : {"network data synced", "published", "publication synced"})
    EXPECT_NE(std::ranges::find(steps, step), steps.end()) << "no step \"" << step << "\" was reported";
}

}  // namespace
