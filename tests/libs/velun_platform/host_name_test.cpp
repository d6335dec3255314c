#include "velun_platform/host_name.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "scratch.hpp"

namespace {

using velun_platform::host_name::pretty_from_file;
using velun_platform::host_name::pretty_from_text;

TEST(HostName, ThePrettyNameAsTheHostNameServiceWritesIt) {
  struct Case {
    std::string file;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Anna's \\\"work\\\" laptop\"\nCHASSIS=laptop\n", "Anna's \"work\" laptop"},
      {"PRETTY_HOSTNAME='Zo\xC3\xAB $HOME'\n", "Zo\xC3\xAB $HOME"},
      {"CHASSIS=desktop\nPRETTY_HOSTNAME=plain\n", "plain"},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n", "second"},
      {"  PRETTY_HOSTNAME=\"padded\"  \r\n", "padded"},
      {"PRETTY_HOSTNAME=\"open\n", std::nullopt},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"PRETTY_HOSTNAME=\"\xFF\"\n", std::nullopt},
      {"# PRETTY_HOSTNAME=comment\nXPRETTY_HOSTNAME=other\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pretty_from_text(c.file), c.expected) << c.file;
}

TEST(HostName, FromAFile) {
  const platform_test::Scratch scratch;
  std::ofstream(scratch / "machine-info") << "PRETTY_HOSTNAME=\"Studio Mac\"\n";
  EXPECT_EQ(pretty_from_file(scratch / "machine-info"), "Studio Mac");
  EXPECT_EQ(pretty_from_file(scratch / "missing"), std::nullopt);
}

}  // namespace
