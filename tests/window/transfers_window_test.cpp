// The page's transfer engine in the real window against the local service:
// a cloud folder of 40 files in 3 subfolders, one of them encrypted, lands
// in Downloads byte for byte through TransferEngine.downloadFolder, with at
// most 6 storage GETs in flight; a storage refusal of one file is answered
// with a fresh URL through the engine and the file completes; the folder
// downloaded again lands beside the first as "<name> (2)", nothing
// overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "keyring_desktop.hpp"
#include "service_control.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "5b9e1c2d-7f3a-4d8e-9a6b-1c2d3e4f5a6b";

// What the service generates for a seeded file of that size: byte i is i mod 251.
std::string generated(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

struct SeededFile {
  std::string directory;  // below the album, "" for its top
  std::string name;
  std::size_t size;
};

// 39 generated files: 10 at the top, 9 in A (the encrypted one makes 10), 10 in B and C.
std::vector<SeededFile> album_files() {
  std::vector<SeededFile> files;
  const std::vector<std::pair<std::string, int>> folders = {{"", 10}, {"A", 9}, {"B", 10}, {"C", 10}};
  for (const auto& [directory, count] : folders) {
    for (int i = 0; i < count; ++i) {
      const std::size_t index = files.size();
      files.push_back({directory, (directory.empty() ? "top" : directory) + "-" + std::to_string(i) + ".bin",
                       1000 + 3001 * index});
    }
  }
  return files;
}

json seed_tree(const std::vector<SeededFile>& files) {
  json album = {{"folder", "Album"}, {"children", json::array()}};
  std::map<std::string, json> subfolders;
  for (const auto& file : files) {
    const json item = {{"file", file.name}, {"size", file.size}};
    if (file.directory.empty()) album["children"].push_back(item);
    else subfolders[file.directory].push_back(item);
  }
  for (const auto& [name, children] : subfolders) album["children"].push_back({{"folder", name}, {"children", children}});
  return json::array({album});
}

// The recorded requests of one path (its "%" escaped for the query).
std::size_t count_requests(const velun_test::TestService& service, const std::string& path) {
  std::string query;
  for (const char c : path) query += c == '%' ? std::string("%25") : std::string(1, c);
  return control(service, "GET", "/requests?path=" + query).size();
}

TEST(TransfersWindow, AFolderDownloadsThroughTheEngineTwiceWithARefreshedUrl) {
  velun_test::TestService service;
  const std::vector<SeededFile> files = album_files();
  const json seeded = control(service, "POST", "/reset",
                              {{"accounts", {{{"id", user},
                                              {"email", "album@velun.test"},
                                              {"token", "tok"},
                                              {"tree", seed_tree(files)}}}}});
  const json& ids = seeded["accounts"][0]["ids"];
  const json& versions = seeded["accounts"][0]["versions"];

  // Storage answers slowly enough for parallel downloads to overlap; one
  // file's first GET is refused as an expired URL would be.
  const std::string refused_file = "Album/B/B-3.bin";
  // Object keys are "c/<content id>", percent-encoded in the path.
  const std::string refused_object = "/storage/o/c%2F" + versions[refused_file][0].get<std::string>();
  control(service, "POST", "/faults", {{"method", "GET"}, {"prefix", "/storage/o/"}, {"delayMs", 100}});
  control(service, "POST", "/faults",
          {{"method", "GET"}, {"path", refused_object}, {"times", 1}, {"status", 403}, {"code", "AccessDenied"}});

  const ServiceTrust trust(service, "transfers");
  KeyringDesktop computer(trust.harness_args());
  const fs::path downloads = computer.desktop.root() / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(computer.desktop.root() / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string()
                                                                    << "\"\n";
  const fs::path sealed = computer.desktop.root() / "files/Sealed.bin";
  fs::create_directories(sealed.parent_path());
  {
    std::mt19937 random(7);
    std::string bytes(150'000, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(sealed, std::ios::binary) << bytes;
  }

  const json input = {{"userId", user},
                      {"album", {{"id", ids["Album"]}, {"name", "Album"}}},
                      {"sealed", {{"path", sealed.string()}, {"name", "Sealed.bin"}, {"folderId", ids["Album/A"]}}}};
  const std::string script = read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/transfers_window_test.js");
  ASSERT_FALSE(script.empty());
  const json seen = computer.app->eval(page_waits + "const input = " + input.dump() + ";\n" + script, std::chrono::minutes(4));
  ASSERT_TRUE(seen.is_object() && !seen.contains("failedAt")) << seen.dump() << "\n" << computer.app->stderr_text();
  EXPECT_EQ(seen["sealed"]["encrypted"], true);

  // Two batches of 40 entries, every one done; 80 rows, every one done.
  ASSERT_EQ(seen["batches"].size(), 2u) << seen.dump();
  for (const auto& batch : seen["batches"]) {
    EXPECT_EQ(batch["total"], 40);
    EXPECT_EQ(batch["preparing"], false);
    for (const auto& entry : batch["entries"]) EXPECT_EQ(entry["status"], "done") << entry.dump();
  }
  ASSERT_EQ(seen["items"].size(), 80u);
  for (const auto& item : seen["items"]) EXPECT_EQ(item["status"], "done") << item.dump();

  // Both copies byte for byte, the second beside the first.
  std::set<std::string> tops;
  for (const auto& entry : fs::directory_iterator(downloads)) tops.insert(entry.path().filename().string());
  EXPECT_EQ(tops, (std::set<std::string>{"Album", "Album (2)"}));
  for (const std::string top : {"Album", "Album (2)"}) {
    std::size_t landed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(downloads / top)) landed += entry.is_regular_file();
    EXPECT_EQ(landed, 40u) << top;
    for (const auto& file : files) {
      const fs::path path = downloads / top / file.directory / file.name;
      EXPECT_EQ(read_bytes(path), generated(file.size)) << path;
    }
    EXPECT_EQ(read_bytes(downloads / top / "A/Sealed.bin"), read_bytes(sealed)) << top;
  }

  // Never more than six storage GETs at once, and they did overlap.
  const json stats = control(service, "GET", "/storage/stats");
  EXPECT_LE(stats["peak"].get<int>(), 6);
  EXPECT_GE(stats["peak"].get<int>(), 2);
  // The refused file was fetched again with a fresh URL the engine asked for:
  // two downloads of the folder and one refresh make three download targets.
  EXPECT_EQ(count_requests(service, refused_object), 3u);
  EXPECT_EQ(count_requests(service, "/files/" + ids[refused_file].get<std::string>() + "/download"), 3u);
}

}  // namespace
}  // namespace window_test
