#include "upload_source/upload_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::upload_source::SourceIdentity;

using velun_test::TempFolder;

TEST(UploadSource, ReadsTheIdentityOfARegularFile) {
  TempFolder folder;
  const auto file = folder.path() / "a.txt";
  std::ofstream(file) << "hello";
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // Times with few nanoseconds are written without leading zeros.
  struct timespec times[2] = {{1700000000, 5}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  auto identity = SourceIdentity::read(file);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_FALSE(identity->assistant);
  EXPECT_EQ(identity->size, 5u);
  EXPECT_EQ(identity->device, std::to_string(status.st_dev));
  EXPECT_EQ(identity->inode, std::to_string(status.st_ino));
  EXPECT_EQ(identity->modified, "1700000000:5");
  EXPECT_NE(identity->changed.find(':'), std::string::npos);
}

TEST(UploadSource, RefusesWhatIsNotARegularFile) {
  TempFolder folder;
  const auto file = folder.path() / "a.txt";
  std::ofstream(file) << "x";
  fs::create_symlink(file, folder.path() / "link");
  fs::create_directory(folder.path() / "dir");
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* error;
  };
  for (const Case& c : {Case{"link", "symlink_upload"}, Case{"dir", "symlink_upload"}, Case{"pipe", "symlink_upload"},
                        Case{"missing", "file_io"}}) {
    auto identity = SourceIdentity::read(folder.path() / c.name);
    ASSERT_FALSE(identity) << c.name;
    EXPECT_EQ(identity.error(), c.error) << c.name;
  }
}

TEST(UploadSource, JsonForms) {
  using nlohmann::json;
  const SourceIdentity expected{false, 5, "18446744073709551615", "77", "1:5", "-1:999999999"};
  auto from_object = SourceIdentity::from_json(json::parse(
      R"({"size":5,"device":"18446744073709551615","inode":"77","modified":"1:5","changed":"-1:999999999","x":1})"));
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_EQ(*from_object, expected);
  EXPECT_EQ(from_object->to_json_text(),
            R"({"size":5,"device":"18446744073709551615","inode":"77","modified":"1:5","changed":"-1:999999999"})");

  auto from_array =
      SourceIdentity::from_json(json::parse(R"([true,5,"18446744073709551615","77","1:5","-1:999999999"])"));
  ASSERT_TRUE(from_array);
  EXPECT_TRUE(from_array->assistant);
  EXPECT_TRUE(from_array->to_json_text().starts_with(R"({"assistant":true,"size":5,)"));

  struct Case {
    const char* text;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"size":-1,"device":"1","inode":"2","modified":"1:0","changed":"1:0"})", "expected u64"},
           Case{R"({"size":1.5,"device":"1","inode":"2","modified":"1:0","changed":"1:0"})", "expected u64"},
           Case{R"({"size":1,"device":"1","inode":"2","modified":"1:0"})", "missing field `changed`"},
           Case{R"({"assistant":null,"size":1,"device":"1","inode":"2","modified":"1:0","changed":"1:0"})",
                "expected a boolean"},
           Case{R"([false,1,"1","2","1:0"])", "invalid length 5, expected struct SourceIdentity with 6 elements"},
           Case{R"("x")", "expected struct SourceIdentity"},
       }) {
    auto identity = SourceIdentity::from_json(json::parse(c.text));
    ASSERT_FALSE(identity) << c.text;
    EXPECT_NE(identity.error().find(c.message), std::string::npos) << c.text << ": " << identity.error();
  }
}

}  // namespace
