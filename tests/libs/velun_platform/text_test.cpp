// UTF-8 checks, and the user's Downloads folder as the desktop names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "scratch.hpp"
#include "velun_platform/text.hpp"
#include "velun_platform/user_folders.hpp"

namespace {

namespace text = velun_platform::text;
using namespace std::string_literals;

TEST(Text, ValidityAndLossyForms) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"report.pdf", true, "report.pdf"},
      {"zażółć ✓ 😀", true, "zażółć ✓ 😀"},
      {"a\xff"s "b", false, "a\xef\xbf\xbd" "b"},
      {"\xc0\xaf"s, false, "\xef\xbf\xbd\xef\xbf\xbd"},    // overlong "/": each byte replaced
      {"\xed\xa0\x80"s, false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
      {"\xf4\x90\x80\x80"s, false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"ab\xe2\x9c"s, false, "ab\xef\xbf\xbd\xef\xbf\xbd"},  // cut short
      {"a\0b"s, false, "a\xef\xbf\xbd" "b"},  // NUL is not valid either
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(text::lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Text, FirstCharacterConsumesOneCharacterOrOneByte) {
  struct Case {
    std::string bytes;
    std::optional<char32_t> value;
    std::size_t length;
  };
  const Case cases[] = {
      {"", std::nullopt, 0},
      {"a/", U'a', 1},
      {"\xc2\x85rest"s, U'\u0085', 2},  // a C1 control
      {"\xe2\x9c\x93", U'\u2713', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xff\x41"s, std::nullopt, 1},
      {"\xe2\x9c"s, std::nullopt, 1},
      {"\0a"s, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const auto found = text::first_character(c.bytes);
    EXPECT_EQ(found.value, c.value) << c.bytes;
    EXPECT_EQ(found.length, c.length) << c.bytes;
  }
}

// The desktop's answer is read once per process, so each case runs in a
// child process of its own with its own HOME and settings.
TEST(UserFolders, DownloadsIsTheDesktopsFolderElseDownloadsInHome) {
  platform_test::Scratch scratch;
  const auto home = scratch / "home";
  const auto config = scratch / "config";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(config);

  EXPECT_EXIT(
      {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const auto found = velun_platform::user_folders::downloads();
        std::exit(found == home / "Downloads" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Pobrane\"\n";
  EXPECT_EXIT(
      {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        const auto found = velun_platform::user_folders::downloads();
        std::exit(found == home / "Pobrane" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Text, FoldKeysIgnoreCaseAndCompositionOnly) {
  EXPECT_EQ(text::fold_key("Library"), "library");
  EXPECT_EQ(text::fold_key("Caf\xc3\xa9"), text::fold_key("CAFE\xcc\x81"));
  EXPECT_NE(text::fold_key("caf\xc3\xa9"), text::fold_key("cafe"));
  EXPECT_EQ(text::fold_key("\xc5\xbb\xc3\x93\xc5\x81W"), "\xc5\xbc\xc3\xb3\xc5\x82w");  // ŻÓŁW
  EXPECT_EQ(text::fold_key("a\xff"s), "a\xef\xbf\xbd");
  EXPECT_EQ(text::fold_key("a\0B"s), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(text::fold_key(""), "");
}

TEST(Text, LowerCaseKeepsCompositionAndSharpS) {
  EXPECT_EQ(text::lower_case("Report.PDF"), "report.pdf");
  EXPECT_EQ(text::lower_case("\xc3\x84rger"), "\xc3\xa4rger");                  // Ärger
  EXPECT_EQ(text::lower_case("STRA\xc3\x9f" "E"), "stra\xc3\x9f" "e");           // STRAßE: no "ss"
  EXPECT_EQ(text::lower_case("CAFE\xcc\x81"), "cafe\xcc\x81");                  // decomposed stays so
  EXPECT_EQ(text::lower_case("A\xff"s), "a\xef\xbf\xbd");
}

}  // namespace
