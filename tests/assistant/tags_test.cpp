// Finder tags: the property list in the item's tag attribute.
#include "assistant/tags.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assistant/platform/platform.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/attributes.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
using Tags = std::vector<std::string>;
using velun_lib::assistant::kTagAttribute;
using velun_lib::assistant::read_tags;
using velun_lib::assistant::tags_from;
using velun_lib::assistant::validate_tags;
using velun_lib::assistant::write_tags;

// The span borrows the string's memory without a copy. A temporary argument is fine only while the
// full expression that made it runs.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

class TagsTest : public ::testing::Test {
 protected:
  // Each call writes item.txt in the test's own folder; value() throws if the file cannot be
  // opened, which ends the test.
  files::Fd open() { return velun_lib::assistant::platform::open_file(temp.file("item.txt", "x")).value(); }
  velun_test::TempFolder temp;
};

TEST_F(TagsTest, WritesTheBinaryFormAndReadsItBack) {
  const auto item = open();
  EXPECT_EQ(read_tags(item), Tags{});  // no attribute
  // The list mixes a tag with a number after the newline, one without, and one with non-ASCII
  // letters, so the round trip covers each shape.
  const Tags tags = {"name\n4", "Plain", "Zażółć\n0"};
  ASSERT_TRUE(write_tags(item, tags));
  EXPECT_EQ(read_tags(item), tags);
  std::vector<std::uint8_t> raw(4096);
  const auto length = velun_platform::attributes::read(item, kTagAttribute, raw);
  ASSERT_TRUE(length);
  // These eight bytes are the signature of a binary property list. Comparing the tags alone would
  // not show the form, since reading accepts XML as well.
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 8), "bplist00");
  // The empty list leaves the attribute, holding an empty array.
  ASSERT_TRUE(write_tags(item, {}));
  EXPECT_GT(velun_platform::attributes::size(item, kTagAttribute)->value(), 0u);
  EXPECT_EQ(read_tags(item), Tags{});
  // A refused list writes nothing.
  ASSERT_TRUE(write_tags(item, tags));
  // The list is validated before the attribute is touched, which is why the earlier tags can still
  // be read afterwards.
  EXPECT_EQ(write_tags(item, {"name\n9"}).error(), "invalid_request");
  EXPECT_EQ(read_tags(item), tags);
}

TEST_F(TagsTest, ReadsAnyFormButOnlyAnArrayOfStrings) {
  const auto item = open();
  // Writes the raw value past write_tags and its checks, so that read_tags meets forms that
  // write_tags would not produce.
  const auto stored = [&](const std::string& value) {
    EXPECT_TRUE(velun_platform::attributes::write(item, kTagAttribute, bytes_of(value)));
    return read_tags(item);
  };
  EXPECT_EQ(stored(xml("<array><string>Work</string><string>Home\n2</string></array>")), (Tags{"Work", "Home\n2"}));
  EXPECT_EQ(stored(xml("<dict><key>a</key><string>b</string></dict>")).error(), "file_io");
  EXPECT_EQ(stored(xml("<array><string>a</string><integer>4</integer></array>")).error(), "file_io");
  EXPECT_EQ(stored("not a property list").error(), "file_io");
  // This value is a proper array of strings, so it passes the parser and fails on the tag rules,
  // hence a different error from the ones above.
  EXPECT_EQ(stored(xml("<array><string>a\n9</string></array>")).error(), "invalid_request");
}

TEST(Tags, ValueSizeLimit) {
  // The whole 65,536 bytes are read (padding between elements is allowed);
  // one byte more is over the limit. The system keeps no longer values, so
  // the larger one is checked on the value alone.
  std::string value = xml("<array><string>Work</string></array>");
  // The 7 is the length of "<array>", so the spaces land just inside the array. Their number is
  // the limit less the present size, which brings the value to exactly the limit.
  value.insert(value.find("<array>") + 7, velun_lib::assistant::kTagAttributeLimit - value.size(), ' ');
  ASSERT_EQ(value.size(), 65'536u);
  EXPECT_EQ(tags_from(bytes_of(value)), Tags{"Work"});
  EXPECT_EQ(tags_from(bytes_of(value + " ")).error(), "assistant_limit");
  // A shared-memory folder keeps values of the full size; read one there.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  char name[] = "/dev/shm/velun-tags-XXXXXX";
  const int made = ::mkstemp(name);
  if (made < 0) GTEST_SKIP() << "no file can be made in /dev/shm";
  // mkstemp is needed only for a unique name; its descriptor is closed at once and the file is
  // opened again by path.
  files::Fd(made).reset();
  const fs::path path = name;
  const auto item = velun_lib::assistant::platform::open_file(path).value();
  // The result is kept instead of asserted, because a file system may refuse a value this large,
  // and that skips the test.
  const bool kept = velun_platform::attributes::write(item, kTagAttribute, bytes_of(value)).has_value();
  // Removing the name while the item is open leaves the file readable through its descriptor, and
  // nothing stays behind if the test skips below.
  fs::remove(path);
  if (!kept) GTEST_SKIP() << "no user attributes of this size here";
  EXPECT_EQ(read_tags(item), Tags{"Work"});
}

TEST(Tags, Rules) {
  const std::string longest(1024, 'n');
  // These sit on the edges of the rules: no tags at all, numbers 0 and 7, a name of 1024 bytes,
  // and 128 tags, which may repeat.
  for (const Tags& good : {Tags{}, Tags{"a"}, Tags{"name\n0"}, Tags{"name\n7"}, Tags{longest}, Tags(128, "same")})
    EXPECT_TRUE(validate_tags(good)) << good.size();
  // Each entry breaks one rule: an empty name, a number that is not a single digit from 0 to 7,
  // 1025 bytes, a control character (C2 85 encodes U+0085), a byte that is not UTF-8, or 129 tags.
  for (const Tags& bad : {Tags{""}, Tags{"\n4"}, Tags{"name\n9"}, Tags{"name\n"}, Tags{"name\n44"}, Tags{"name\n4\n"},
                          Tags{longest + "n"}, Tags{"tab\there"}, Tags{"c1\xC2\x85"}, Tags{"bad\xFF"},
                          Tags(129, "same")})
    EXPECT_EQ(validate_tags(bad).error(), "invalid_request") << (bad.empty() ? "" : bad[0]);
}

}  // namespace
