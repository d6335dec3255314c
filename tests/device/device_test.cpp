// The device name a new session is signed in with: the names' order, the
// cut to what the service accepts, and the tools that are asked.
#include "device/device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/command_call.hpp"

namespace {

using velun_lib::device::command_output;
using velun_lib::device::normalize_device_name;

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// UTF-16 code units, as the service counts a name's length.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

TEST(DeviceName, NamesInOrderCutToWhatTheServiceAccepts) {
  using Name = std::optional<std::string>;
  struct Case {
    Name computer;
    Name host;
    std::string expected;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const Case cases[] = {
      {"  Anna\xE2\x80\x99s laptop \n", "host", "Anna\xE2\x80\x99s laptop"},
      {"\xC2\xA0\t ", " host.local\n", "host.local"},  // a blank computer name (no-break space)
      {std::nullopt, "host", "host"},
      {"", "", "Computer"},
      {std::nullopt, std::nullopt, "Computer"},
      {"  ", "\n", "Computer"},
      {repeated("a", 150), "host", repeated("a", 100)},
      {repeated("\xC5\x82", 150), "host", repeated("\xC5\x82", 100)},  // ł: 100 characters, 200 bytes
      // 100 characters would be 200 UTF-16 units: cut at 100 units.
      {repeated(emoji, 100), "host", repeated(emoji, 50)},
      // The character that would pass 100 units is left out whole.
      {repeated("a", 99) + emoji, "host", repeated("a", 99)},
      // A space at the cut is trimmed away again.
      {repeated("a", 99) + " tail", "host", repeated("a", 99)},
      {repeated("a", 98) + " " + emoji + "b", "host", repeated("a", 98)},
  };
  for (const auto& c : cases) {
    const auto name = normalize_device_name(c.computer, c.host);
    EXPECT_EQ(name, c.expected) << c.computer.value_or("(none)");
    EXPECT_LE(utf16_units(name), 100u);
  }
}

TEST(DeviceName, AToolCountsOnlyWhenItSucceedsWithUtf8InTime) {
  EXPECT_EQ(command_output("/usr/bin/printf", {"caf\xC3\xA9\\n"}), "caf\xC3\xA9\n");
  EXPECT_EQ(command_output("/usr/bin/printf", {"\\377"}), std::nullopt) << "not UTF-8";
  EXPECT_EQ(command_output("/bin/false", {}), std::nullopt);
  EXPECT_EQ(command_output("/nonexistent/tool", {}), std::nullopt);
  EXPECT_EQ(command_output("hostname", {}), std::nullopt) << "never looked up in PATH";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(command_output("/bin/sleep", {"30"}, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "killed at the limit";
  EXPECT_EQ(command_output("/bin/hostname", {}).has_value(), true);
}

TEST(DeviceName, TheCommandAlwaysAnswersAName) {
  velun_test::FakeApp app;
  const auto reply = velun_test::call_command(app, "device_name", "{}");
  ASSERT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Json) << reply.json;
  const auto name = nlohmann::json::parse(reply.json).get<std::string>();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(utf16_units(name), 100u);
}

}  // namespace
