// The activity commands as the page calls them.
#include "assistant/assistant.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/command_call.hpp"
#include "support/fake_app.hpp"

namespace {

using velun_lib::assistant::Assistant;
using velun_lib::assistant::content::SharedPolicies;

TEST(RuntimeCommands, ActivityAndCancelAnswerThroughTheCommandTable) {
  velun_test::FakeApp app;
  auto engine = std::make_shared<Assistant>(std::make_shared<SharedPolicies>());
  app.states().manage(engine);
  const auto call = [&](const char* name, const char* args) {
    const auto reply = velun_test::call_command(app, name, args);
    return std::string(reply.kind == velun_shell::ReplyValue::Kind::Error ? "error " : "") + reply.json;
  };
  EXPECT_EQ(call("assistant_activity", R"({"active":true,"activityId":"run-1"})"), "null");
  EXPECT_TRUE(engine->busy());
  EXPECT_EQ(call("assistant_cancel", R"({"activityId":"run-1"})"), "null");
  EXPECT_EQ(call("assistant_activity", R"({"active":true,"activityId":"run-1"})"), "error \"assistant_stopped\"");
  EXPECT_EQ(call("assistant_activity", R"({"active":false,"activityId":"run-1"})"), "null");
  EXPECT_FALSE(engine->busy());
  // A missing id is the legacy activity.
  EXPECT_EQ(call("assistant_activity", R"({"active":true})"), "null");
  EXPECT_EQ(call("assistant_activity", R"({"active":false,"activityId":null})"), "null");
  EXPECT_EQ(call("assistant_activity", R"({"active":true})"), "null");
  EXPECT_EQ(call("assistant_cancel", "{}"), "null");
  EXPECT_FALSE(engine->ticket_for(std::nullopt).has_value());
}

}  // namespace
