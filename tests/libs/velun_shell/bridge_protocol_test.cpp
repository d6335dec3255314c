// Wire rules of the bridge that need no web view: command keys from request
// paths, who counts as the embedded page, event names, channel references
// and the delivery batches.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/protocol.hpp"

namespace velun_shell::detail {
namespace {

TEST(BridgeProtocol, CommandKeysComeFromOneDecodedPathSegment) {
  EXPECT_EQ(command_from_path("/encrypted_size"), "encrypted_size");
  EXPECT_EQ(command_from_path("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(command_from_path("plugin:dialog|open"), "plugin:dialog|open");
  for (const char* bad : {"/", "", "/a/b", "/a%2Fb", "/a%0Ab", "/a%00b", "/%zz", "/abc%4"}) {
    EXPECT_EQ(command_from_path(bad), std::nullopt) << bad;
  }
}

TEST(BridgeProtocol, OnlyTheEmbeddedPageIsLocal) {
  constexpr const char* origin = "velun-app://localhost";
  struct Case {
    const char* page;
    std::optional<std::string_view> header;
    bool local;
  } cases[] = {
      {"velun-app://localhost/index.html", "velun-app://localhost", true},
      {"velun-app://localhost/", std::nullopt, false},  // no Origin: an image, a navigation, a page being left
      {"velun-app://localhost", "velun-app://localhost", true},
      {"velun-app://localhost.evil/index.html", "velun-app://localhost.evil", false},
      {"velun-app://localhost:8080/", "velun-app://localhost:8080", false},
      {"https://evil.example/", "https://evil.example", false},
      {"velun-app://localhost/index.html", "https://evil.example", false},  // a framed page of another origin
      {"velun-app://localhost/index.html", "null", false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_call(c.page, c.header, origin), c.local) << c.page;
}

TEST(BridgeProtocol, RefusalTexts) {
  EXPECT_EQ(not_allowed_text("list_dir_folders"), "Command list_dir_folders not allowed by ACL");
  EXPECT_EQ(not_found_text("plugin:x|y"), "Command plugin:x|y not found");
}

TEST(BridgeProtocol, EventNamesAndChannelReferences) {
  EXPECT_TRUE(valid_event_name("window-state://sidebar-request"));
  EXPECT_TRUE(valid_event_name("transfer_progress:1"));
  for (const char* bad : {"", "a b", "a\"b", "ev<nt>", "zdarzenie-ż"}) EXPECT_FALSE(valid_event_name(bad)) << bad;

  EXPECT_EQ(channel_id_from_text("__CHANNEL__:42"), 42u);
  EXPECT_EQ(channel_id_from_text("__CHANNEL__:18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:-1", "__CHANNEL__:+1", "__CHANNEL__:1x", "__channel__:1", "42",
                          "__CHANNEL__:18446744073709551616"}) {
    EXPECT_EQ(channel_id_from_text(bad), std::nullopt) << bad;
  }
}

TEST(BridgeProtocol, BatchesAreOneJsonArrayInOrder) {
  BatchWriter writer;
  EXPECT_TRUE(writer.empty());
  writer.channel_json(3, R"({"seq":1})");
  writer.channel_bytes(3, 9);
  writer.event("desktop://menu \"x\"", {1, 2}, "null");
  auto batch = nlohmann::json::parse(writer.finish());
  EXPECT_EQ(batch, nlohmann::json::parse(R"([["c",3,{"seq":1}],["b",3,9],["e","desktop://menu \"x\"",[1,2],null]])"));
  EXPECT_TRUE(writer.empty());
  writer.channel_json(1, "2");
  EXPECT_EQ(writer.finish(), R"([["c",1,2]])");
}

}  // namespace
}  // namespace velun_shell::detail
