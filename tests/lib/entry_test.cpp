#include <gtest/gtest.h>

#include <vector>

#include "lib/entry.hpp"

namespace {

struct ModeCase {
  std::vector<const char*> args;
  velun::Mode expected;
};

TEST(Entry, OnlyAnExactFirstArgumentSelectsDocumentTextMode) {
  const std::vector<ModeCase> cases = {
      {{}, velun::Mode::Application},
      {{"--extract-pdf"}, velun::Mode::DocumentText},
      {{"--extract-pdf", "anything", "else"}, velun::Mode::DocumentText},
      {{"other", "--extract-pdf"}, velun::Mode::Application},
      {{"--extract-pdf=1"}, velun::Mode::Application},
      {{"--EXTRACT-PDF"}, velun::Mode::Application},
      {{"--extract-pd"}, velun::Mode::Application},
      {{" --extract-pdf"}, velun::Mode::Application},
      {{"velun://passkey/complete?code=1"}, velun::Mode::Application},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velun::select_mode(c.args), c.expected) << (c.args.empty() ? "(none)" : c.args.front());
  }
}

}  // namespace
