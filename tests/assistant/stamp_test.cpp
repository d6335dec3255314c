// Stamps: the size, modification time and identity of the object itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "assistant/confinement.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::assistant::stamp;
using velun_lib::assistant::stamp_metadata;

// With -h a link's own time is set, not its target's. The path goes into single quotes for the
// shell, so it must not contain one. A failed ASSERT leaves only this helper, and the calling test
// goes on.
void touch(const fs::path& path, const char* when) {
  ASSERT_EQ(std::system(("touch -h -d '" + std::string(when) + "' '" + path.string() + "'").c_str()), 0);
}

TEST(Stamp, DescribesTheObjectItself) {
  velun_test::TempFolder temp;
  const auto file = temp.file("file.txt", "12345");
  touch(file, "@1700000000.123456789");
  const auto found = stamp(file);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size, 5u);
  // The time is whole nanoseconds since the epoch as text: 1700000000 seconds followed by the nine
  // digits of the fraction.
  EXPECT_EQ(found->modified, "1700000000123456789");
  const auto status = velun_platform::files::status(file);
  EXPECT_EQ(found->identity,
            std::to_string(status->identity.device) + ":" + std::to_string(status->identity.inode));
  EXPECT_EQ(stamp_metadata(*status), found);
}

TEST(Stamp, RefusesLinksOldTimesAndMissingFiles) {
  velun_test::TempFolder temp;
  const auto file = temp.file("file.txt");
  fs::create_symlink(file, temp / "link");
  EXPECT_EQ(stamp(temp / "link").error(), "assistant_path_denied");
  EXPECT_EQ(stamp(temp / "missing").error(), "file_io");
  touch(file, "@0");
  // The epoch itself is the lowest time accepted; ten seconds before it is an error, not a
  // negative number.
  EXPECT_EQ(stamp(file)->modified, "0");
  touch(file, "@-10");
  EXPECT_EQ(stamp(file).error(), "file_io");
}

}  // namespace
