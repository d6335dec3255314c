// Notices and their identifiers: byte limits, the forms of a conversation
// id, and which notification keys a click may come from.
#include "notifications/notifications.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velun_lib::notifications {
namespace {

constexpr const char* lower = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

std::expected<std::string, std::string> id_of(std::string conversation, std::string title, std::string body) {
  return Notice{std::move(conversation), std::move(title), std::move(body)}.identifier();
}

TEST(NoticeIdentifier, EveryUuidFormGivesTheLowerCaseHyphenatedKey) {
  for (const char* form : {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                           "3f2504e04f8911d39a0c0305e82c3301", "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}",
                           "urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301"}) {
    SCOPED_TRACE(form);
    auto id = id_of(form, "t", "");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, std::string("assistant:") + lower);
    EXPECT_EQ(id->size(), 46U);
  }
  for (const char* bad : {"", "3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e0-4f89-11d3-9a0c-0305e82c33012",
                          "3f2504e0_4f89_11d3_9a0c_0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330g",
                          "3f2504e04f89-11d3-9a0c-0305e82c3301-", "{3f2504e0-4f89-11d3-9a0c-0305e82c3301"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(id_of(bad, "t", ""), std::unexpected(std::string("invalid_request")));
  }
}

TEST(NoticeIdentifier, TitleAndBodyAreLimitedInBytes) {
  struct Case {
    std::string title, body;
    bool ok;
  };
  std::string two_byte_letters;
  for (int i = 0; i < 101; ++i) two_byte_letters += "ł";
  const Case cases[] = {
      {std::string(200, 'a'), "", true},
      {std::string(201, 'a'), "", false},
      {"", "", false},
      {two_byte_letters, "", false},  // 101 letters, 202 bytes
      {two_byte_letters.substr(0, 200), "", true},
      {"t", std::string(500, 'b'), true},
      {"t", std::string(501, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.size());
    SCOPED_TRACE(c.body.size());
    EXPECT_EQ(id_of(lower, c.title, c.body).has_value(), c.ok);
  }
}

TEST(NotificationKey, OnlyAnAssistantKeyWithAUuidNamesAConversation) {
  EXPECT_EQ(conversation_of(std::string("assistant:") + "3F2504E0-4F89-11D3-9A0C-0305E82C3301"), lower);
  EXPECT_FALSE(conversation_of("assistant:"));
  EXPECT_FALSE(conversation_of("assistant:not-a-uuid"));
  EXPECT_FALSE(conversation_of(std::string("other:") + lower));
  EXPECT_FALSE(conversation_of("assist"));
}

TEST(NoticeReader, ObjectAndArrayForms) {
  auto object = read_notice(nlohmann::json{{"conversationId", lower}, {"title", "T"}, {"body", "B"}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->title, "T");
  auto array = read_notice(nlohmann::json::array({lower, "T", "B"}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->body, "B");
  EXPECT_FALSE(read_notice(nlohmann::json{{"conversationId", lower}, {"title", 1}, {"body", ""}}));
}

TEST(Attention, KeysInOrderAndNativeAlwaysTrue) {
  EXPECT_EQ((Attention{true, false}.to_json()), R"({"visible":true,"focused":false,"native":true})");
}

}  // namespace
}  // namespace velun_lib::notifications
