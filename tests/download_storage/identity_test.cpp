// The identity a register entry keeps of its file: device, inode and, where
// the file system reports one, the birth time in "created". A file that has
// the registered device and inode but another birth time is a new file that
// was given the removed one's inode number, and it is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "download_storage/download_storage.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
using nlohmann::json;
using velun_lib::download_storage::DownloadStorage;
using velun_lib::download_storage::parse_register;
using velun_lib::download_storage::TempJournal;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The birth time of the file in nanoseconds since the epoch, as the
// register stores it; none where the file system keeps none.
std::optional<std::uint64_t> birth_of(const fs::path& path) {
  const auto status = files::status(files::Place(path));
  if (!status || !status->identity.birth) return std::nullopt;
  return static_cast<std::uint64_t>(status->identity.birth->seconds) * 1'000'000'000u +
         status->identity.birth->nanoseconds;
}

class Identity : public ::testing::Test {
 protected:
  fs::path cache() const { return root.path() / "cache"; }
  fs::path data() const { return root.path() / "data"; }
  fs::path register_file() const { return data() / "download-temps.json"; }

  // A register entry naming path with its device and inode and the given
  // "created" value.
  static json entry(const fs::path& path, const json& created) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return {{"identity", {{"device", status.st_dev}, {"inode", status.st_ino}, {"created", created}}},
            {"reservation", false}};
  }

  velun_test::TempFolder root;
};

TEST_F(Identity, ARegisteredFileKeepsItsBirthTime) {
  fs::create_directories(data());
  auto storage = DownloadStorage::open(cache(), data());
  ASSERT_TRUE(storage) << storage.error();
  const fs::path part = root.path() / ".part";
  auto tracked = TempJournal::create((*storage)->journal(), part, false);
  ASSERT_TRUE(tracked) << tracked.error();
  const json stored = json::parse(read(register_file())).at(part.string()).at("identity");
  const auto birth = birth_of(part);
  if (birth) {
    EXPECT_EQ(stored.at("created"), *birth);
  } else {
    EXPECT_TRUE(stored.at("created").is_null()) << "this file system keeps no birth times";
  }
  // The register reads back what it wrote, and forgets nothing on the way.
  const auto parsed = parse_register(read(register_file()));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->at(part.string()).identity.created, birth);
  tracked->reset();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(read(register_file()), "{}");
}

// One sweep over a table of entries, each naming a live file.
TEST_F(Identity, TheSweepActsOnlyOnTheFileThatWasRegistered) {
  fs::create_directories(data());
  struct Case {
    const char* name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"same-birth", true},      // the very file that was registered
      {"other-birth", false},    // same device and inode, born later: a reused inode
      {"no-birth", true},        // a register written without birth times: device and inode decide
      {"foreign-number", false}, // a number no birth time can be: never acted on
  };
  json text = json::object();
  for (const auto& c : cases) {
    const fs::path path = root.path() / c.name;
    write(path, c.name);
    const auto birth = birth_of(path);
    if (!birth && (std::string(c.name) == "same-birth" || std::string(c.name) == "other-birth"))
      GTEST_SKIP() << "this file system keeps no birth times";
    json created = nullptr;
    if (std::string(c.name) == "same-birth") created = *birth;
    if (std::string(c.name) == "other-birth") created = *birth + 1;
    if (std::string(c.name) == "foreign-number") created = json::parse("340282366920938463463374607431768211455");
    text[path.string()] = entry(path, created);
  }
  write(register_file(), text.dump());
  auto storage = DownloadStorage::open(cache(), data());
  ASSERT_TRUE(storage) << storage.error();
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(root.path() / c.name), !c.removed) << c.name;
  }
  // Every entry is done with either way: removed, or another file's name now.
  EXPECT_EQ(read(register_file()), "{}");
}

TEST_F(Identity, ANumberThatCannotBeABirthTimeStaysSoWhenTheEntryIsKept) {
  // The entry's folder is missing (a volume not mounted): the sweep keeps
  // the entry, and the kept entry must still never be acted on.
  fs::create_directories(data());
  const std::string path = (root.path() / "unmounted/.part").string();
  const std::string text = "{\"" + path +
                           "\":{\"identity\":{\"device\":1,\"inode\":2,\"created\":1.5e30},\"reservation\":false}}";
  write(register_file(), text);
  auto storage = DownloadStorage::open(cache(), data());
  ASSERT_TRUE(storage) << storage.error();
  const auto kept = json::parse(read(register_file())).at(path).at("identity").at("created");
  ASSERT_TRUE(kept.is_number_float()) << kept;
  EXPECT_DOUBLE_EQ(kept.get<double>(), 1.5e30);
  EXPECT_TRUE((*storage)->journal()->entries().at(path).identity.unmatched);
}

}  // namespace
