#include "publish/publish.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velun_lib::publish::file_name;

TEST(FileName, NumbersCandidatesContinuingAnExistingNumber) {
  const struct {
    std::string name;
    std::uint32_t n;
    std::string candidate;
  } cases[] = {
      {"report.pdf", 1, "report.pdf"},          {"report.pdf", 2, "report (2).pdf"},
      {"report (3).pdf", 2, "report (4).pdf"},  {"report (03).pdf", 2, "report (03) (2).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"}, {".profile", 2, ".profile (2)"},
      {"notes.", 2, "notes (2)."},              {" (2)", 2, " (2) (2)"},
      {"Photos (2)", 2, "Photos (3)"},          {"x (9)", 3, "x (11)"},
  };
  for (const auto& c : cases) {
    const auto got = file_name(c.name, c.n);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.candidate) << c.name << " #" << c.n;
  }
}

TEST(FileName, FitsLongNamesAndRefusesWhatCannotFit) {
  // 296 bytes of base ending in two-byte characters, and a 4-byte extension.
  std::string base(294, 'a');
  base += "\xC3\xA9";  // é
  const auto first = file_name(base + ".txt", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 251u + 4u);
  EXPECT_EQ(*first, base.substr(0, 251) + ".txt");
  const auto second = file_name(base + ".txt", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, base.substr(0, 247) + " (2).txt");

  // A cut never splits a character: 250 'a' and "é" leave 251 - 250 = 1 byte.
  std::string split(250, 'a');
  split += "\xC3\xA9";
  EXPECT_EQ(*file_name(split + ".txt", 1), std::string(250, 'a') + ".txt");

  EXPECT_EQ(file_name("a." + std::string(254, 'x'), 1).error(), "file_extension_too_long");
  EXPECT_EQ(file_name("a." + std::string(250, 'x'), 2).error(), "file_extension_too_long");
  EXPECT_EQ(file_name("", 1).error(), "invalid_file_name");
  EXPECT_EQ(file_name("..", 2).error(), "invalid_file_name");
  EXPECT_EQ(file_name("\xFF\xFE", 1).error(), "invalid_file_name");
  EXPECT_EQ(file_name("x (18446744073709551615)", 2).error(), "invalid_file_name");
  EXPECT_EQ(file_name("x (18446744073709551614)", 3).error(), "invalid_file_name");
}

}  // namespace
