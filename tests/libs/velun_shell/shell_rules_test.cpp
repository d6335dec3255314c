// The shell's rules that need no window: what counts as a command key and
// how a refusal quotes anything else, how deep a call's JSON may nest,
// where a window may go, the lock-down of its page's policy, how streamed
// bytes of a channel are joined, and the events of dropped files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/outbox.hpp"
#include "bridge/protocol.hpp"
#include "velun_shell/asset_protocol.hpp"
#include "window/file_drops.hpp"
#include "window/navigation.hpp"

namespace velun_shell::detail {
namespace {

TEST(CommandKeys, OnlyWellFormedNamesOfTheCommandAlphabet) {
  EXPECT_EQ(command_from_path("/plugin%3Aglobal-shortcut%7Cregister"), "plugin:global-shortcut|register");
  EXPECT_EQ(command_from_path("/__velun_channel_data__"), "__velun_channel_data__");
  EXPECT_EQ(command_from_path("/" + std::string(kMaxCommandKey, 'a')), std::string(kMaxCommandKey, 'a'));
  const std::string refused[] = {
      "/%FF",                                   // not UTF-8
      "/%C0%AF",                                // an overlong "/"
      "/%E2%82",                                // a cut sequence
      "/zdarzenie-%C5%BC",                      // valid UTF-8, outside the alphabet
      "/" + std::string(kMaxCommandKey + 1, 'a'),
      "/" + std::string(10 * 1024, 'a'),
      "/a b", "/a%20b", "/a.b", "/a%2Eb", "/a%", "/a%4", "/a%4G", "/%",
  };
  for (const auto& path : refused) EXPECT_EQ(command_from_path(path), std::nullopt) << path.substr(0, 40);
}

TEST(CommandKeys, ARefusalQuotesAShortReadableFormOfAnyPath) {
  EXPECT_EQ(displayed_key("/encrypted_size"), "encrypted_size");
  EXPECT_EQ(displayed_key("/%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(displayed_key("/%C0%AF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(displayed_key("/a%00b%0A"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(displayed_key("/zdarzenie-%C5%BC%zz"), "zdarzenie-\xC5\xBC%zz");
  const std::string huge = displayed_key("/" + std::string(10 * 1024, 'a'));
  EXPECT_EQ(huge, std::string(256, 'a') + "\xE2\x80\xA6");
  // Whatever it is given, the text is valid UTF-8 a refusal can carry.
  std::string every_byte = "/";
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string shown = displayed_key(every_byte);
  EXPECT_NO_THROW((void)nlohmann::json(shown).dump());
  EXPECT_EQ(not_allowed_text(displayed_key("/%FF")), "Command \xEF\xBF\xBD not allowed by ACL");
}

TEST(CallNesting, CountsBracketsOutsideStringsOnly) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(nesting_within(nested(kMaxJsonDepth), kMaxJsonDepth));
  EXPECT_FALSE(nesting_within(nested(kMaxJsonDepth + 1), kMaxJsonDepth));
  EXPECT_TRUE(nesting_within("{\"text\":\"" + std::string(500, '[') + "\"}", 4));
  EXPECT_TRUE(nesting_within(R"({"a":"\"[[[[[[","b":[1]})", 2));
  EXPECT_FALSE(nesting_within(R"({"a":"\\",[[[[]]]]})", 4));  // an escaped backslash ends no string
  EXPECT_TRUE(nesting_within("]]]][", 1));                     // not JSON, but no deeper than one
}

TEST(Navigation, TheWindowLoadsItsOwnOriginAndHandsWebLinksToTheBrowser) {
  constexpr const char* home = "velun-app://localhost";
  constexpr const char* page = "velun-app://localhost/index.html";
  struct Case {
    NavigationRequest request;
    Navigation expected;
  } cases[] = {
      {{page, "velun-app://localhost/settings", false, false}, Navigation::NewPage},
      {{page, page, true, false}, Navigation::NewPage},  // a reload is a new document
      {{page, "velun-app://localhost/index.html#panel", false, false}, Navigation::SameDocument},
      {{"velun-app://localhost/index.html#a", "velun-app://localhost/index.html#b", false, false},
       Navigation::SameDocument},
      {{page, "velun-app://localhost/index.html#panel", true, false}, Navigation::NewPage},
      {{page, "velun-app://localhost/other.html#panel", false, false}, Navigation::NewPage},
      {{page, page, false, false}, Navigation::NewPage},  // no fragment: the page loads again
      {{"", page, false, false}, Navigation::NewPage},    // the first page
      {{page, "https://example.com/a?b=c", false, false}, Navigation::ToBrowser},
      {{page, "HTTP://example.com/", false, false}, Navigation::ToBrowser},
      {{page, "https://example.com/form", false, true}, Navigation::Refused},
      {{page, "file:///etc/passwd", false, false}, Navigation::Refused},
      {{page, "about:blank", false, false}, Navigation::Refused},
      {{page, "data:text/html,<p>x</p>", false, false}, Navigation::Refused},
      {{page, "ipc://localhost/encrypted_size", false, false}, Navigation::Refused},
      {{page, "velun-app://localhost.evil/", false, false}, Navigation::Refused},
      {{page, "velun://passkey/complete", false, false}, Navigation::Refused},
      {{page, "https:", false, false}, Navigation::Refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_navigation(c.request, home), c.expected) << c.request.target;
  }
  EXPECT_EQ(origin_of("velun-app://localhost/index.html?x#y"), home);
  EXPECT_EQ(origin_of("http://localhost:1420/"), "http://localhost:1420");
  EXPECT_EQ(origin_of("index.html"), "");
}

TEST(NavigationPolicy, OnlyProductLinksLeaveANewWindowRequestForTheBrowser) {
  const std::vector<std::string> hosts = {"velun.app", "share.velun.app"};
  const std::vector<std::pair<const char*, Navigation>> cases = {
      {"https://velun.app/help/sync?x=1#a", Navigation::ToBrowser},
      {"https://share.velun.app/s/abc", Navigation::ToBrowser},
      {"HTTPS://VELUN.APP/", Navigation::ToBrowser},
      {"https://velun.app:443/", Navigation::ToBrowser},
      {"http://velun.app/", Navigation::Refused},  // never in the clear
      {"https://velun.app:8443/", Navigation::Refused},
      {"https://example.com/", Navigation::Refused},
      {"https://velun.app.example.com/", Navigation::Refused},
      {"https://evil.velun.app/", Navigation::Refused},
      {"https://velun.app@example.com/", Navigation::Refused},
      {"https://user:pass@velun.app/", Navigation::Refused},
      {"https://user@velun.app/", Navigation::Refused},
      {"velun-app://localhost/index.html", Navigation::Refused},
      {"javascript:alert(1)", Navigation::Refused},
      {"file:///etc/passwd", Navigation::Refused},
      {"https:velun.app", Navigation::Refused},
      {"", Navigation::Refused},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(judge_new_window(target, hosts), expected) << target;
  }
  // A build without product hosts opens nothing.
  EXPECT_EQ(judge_new_window("https://velun.app/", {}), Navigation::Refused);
  const std::vector<std::string> unset = {""};
  EXPECT_EQ(judge_new_window("https:///x", unset), Navigation::Refused);
}

TEST(PagePolicy, LockedDownAgainstFormsBaseAddressesAndFrames) {
  EXPECT_EQ(asset_protocol::locked_down("default-src 'self'; script-src 'self'"),
            "default-src 'self'; script-src 'self'; form-action 'none'; base-uri 'none'; frame-src 'none'");
  // What the policy sets itself stays.
  EXPECT_EQ(asset_protocol::locked_down("frame-src https://a; form-action 'self';"),
            "frame-src https://a; form-action 'self'; base-uri 'none'");
  EXPECT_EQ(asset_protocol::locked_down(""), "form-action 'none'; base-uri 'none'; frame-src 'none'");
}

TEST(StreamedBytes, SmallPiecesOfAChannelJoinUntilTheyAreFetched) {
  auto outbox = std::make_shared<Outbox>([] {});
  const auto view = outbox->add_view("main");
  auto stream = outbox->channel("main", 1);
  auto other = outbox->channel("main", 2);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(stream->send_bytes({static_cast<std::uint8_t>(i)}));
  ASSERT_TRUE(other->send_bytes({9}));
  auto items = outbox->drain();
  ASSERT_EQ(items.size(), 2u) << "one message per channel";
  auto joined = outbox->take_blob(view, items[0].blob);
  ASSERT_TRUE(joined);
  ASSERT_EQ(joined->size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ((*joined)[i], static_cast<std::uint8_t>(i));

  // Bytes sent after the page fetched its message make a new one; so do
  // bytes after a JSON message, which must not overtake it.
  ASSERT_TRUE(stream->send_bytes({1}));
  ASSERT_TRUE(stream->send_json("{\"type\":\"end\"}"));
  ASSERT_TRUE(stream->send_bytes({2}));
  items = outbox->drain();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, Outbound::Kind::ChannelBytes);
  EXPECT_EQ(items[1].kind, Outbound::Kind::ChannelJson);
  EXPECT_EQ(outbox->take_blob(view, items[2].blob), (std::vector<std::uint8_t>{2}));

  // A message stops growing at the limit.
  const std::vector<std::uint8_t> piece(Outbox::kMaxJoinedBytes / 4 + 1, 7);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(stream->send_bytes(piece));
  items = outbox->drain();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(outbox->take_blob(view, items[0].blob)->size(), 3 * piece.size());
}

TEST(FileDrops, EventsCarryTypePositionAndLocalPaths) {
  EXPECT_EQ(local_paths({"file:///tmp/report%20one.pdf", "https://example.com/a.pdf", "file:///tmp/zdj%C4%99cie.jpg",
                         "not a uri"}),
            (std::vector<std::string>{"/tmp/report one.pdf", "/tmp/zdjęcie.jpg"}));
  const auto payload = nlohmann::json::parse(file_drop_json({FileDrop::Type::Drop, 400, 300, {"/tmp/a", "/tmp/b"}}));
  EXPECT_EQ(payload, nlohmann::json::parse(
                         R"({"type":"drop","position":{"x":400.0,"y":300.0},"paths":["/tmp/a","/tmp/b"]})"));
  EXPECT_EQ(nlohmann::json::parse(file_drop_json({FileDrop::Type::Leave, 0, 0, {}}))["type"], "leave");
}

}  // namespace
}  // namespace velun_shell::detail
