// The assistant's activity registry, stop flag and generations.
#include "assistant/assistant.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>


namespace {

using velun_lib::assistant::Assistant;
using velun_lib::assistant::content::SharedPolicies;

std::optional<std::string> id(const char* text) { return std::string(text); }
const std::optional<std::string> none;

std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

class RuntimeTest : public ::testing::Test {
 protected:
  Assistant assistant{std::make_shared<SharedPolicies>()};
};

TEST_F(RuntimeTest, ActivitySequencesAnswerAsTheRegistryRules) {
  // Each step: register (true) or end (false) an id, and the answer.
  struct Step {
    bool active;
    std::optional<std::string> id;
    const char* expected;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"an ended id never comes back", {{true, id("a"), "ok"}, {false, id("a"), "ok"}, {true, id("a"), "assistant_stopped"}}},
      {"legacy comes back every time",
       {{true, none, "ok"}, {false, none, "ok"}, {true, none, "ok"}, {false, id("legacy"), "ok"}, {true, none, "ok"}}},
      {"ending an id never registered blocks it", {{false, id("b"), "ok"}, {true, id("b"), "assistant_stopped"}}},
      {"registering twice is harmless", {{true, id("c"), "ok"}, {true, id("c"), "ok"}}},
  };
  for (const auto& c : cases) {
    Assistant fresh{std::make_shared<SharedPolicies>()};
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      EXPECT_EQ(outcome(fresh.set_activity(step.active, step.id)), step.expected) << c.name << ", step " << i;
    }
  }
}

TEST_F(RuntimeTest, BusyFollowsTheRegisteredActivities) {
  EXPECT_FALSE(assistant.busy());
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  ASSERT_TRUE(assistant.set_activity(true, none));
  EXPECT_TRUE(assistant.busy());
  ASSERT_TRUE(assistant.set_activity(false, id("a")));
  EXPECT_TRUE(assistant.busy());
  ASSERT_TRUE(assistant.set_activity(false, none));
  EXPECT_FALSE(assistant.busy());
  // Cancelling leaves the entry, and with it busy, in place.
  ASSERT_TRUE(assistant.set_activity(true, id("b")));
  ASSERT_TRUE(assistant.cancel(id("b")));
  EXPECT_TRUE(assistant.busy());
}

TEST_F(RuntimeTest, TicketsOfUnknownActivitiesAreStopped) {
  EXPECT_EQ(assistant.ticket_for(id("never")).error(), "assistant_stopped");
  EXPECT_EQ(outcome(assistant.check_activity(id("never"))), "assistant_stopped");
  // Without an id there is nothing to be registered.
  EXPECT_TRUE(assistant.ticket_for(none));
  EXPECT_EQ(outcome(assistant.check_activity(none)), "ok");
  EXPECT_EQ(assistant.scan_slot_for(id("never")).error(), "assistant_stopped");
}

TEST_F(RuntimeTest, CancellingAnIdStopsItsTicketsAndBlocksItsRegistration) {
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  ASSERT_TRUE(assistant.set_activity(true, id("b")));
  const auto a = assistant.ticket_for(id("a"));
  const auto b = assistant.ticket_for(id("b"));
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(assistant.cancel(id("a")));
  EXPECT_TRUE(a->stopped());
  EXPECT_EQ(outcome(a->check()), "assistant_stopped");
  EXPECT_FALSE(b->stopped());
  // The cancelled entry stays registered but hands out no live ticket.
  EXPECT_EQ(assistant.ticket_for(id("a")).error(), "assistant_stopped");
  EXPECT_TRUE(assistant.scan_slot_for(id("a")));
  EXPECT_EQ(outcome(assistant.set_activity(true, id("a"))), "assistant_stopped");
  // An id cancelled before it was ever registered can never be.
  ASSERT_TRUE(assistant.cancel(id("later")));
  EXPECT_EQ(outcome(assistant.set_activity(true, id("later"))), "assistant_stopped");
}

TEST_F(RuntimeTest, CancelAllStopsEveryTicketUntilARegistrationClearsTheFlag) {
  ASSERT_TRUE(assistant.set_activity(true, id("a")));
  const auto before_a = assistant.ticket_for(id("a"));
  const auto before_none = assistant.ticket_for(none);
  ASSERT_TRUE(before_a && before_none);
  ASSERT_TRUE(assistant.cancel(none));
  EXPECT_TRUE(before_a->stopped());
  EXPECT_TRUE(before_none->stopped());
  // The stop flag holds for new tickets too...
  EXPECT_EQ(assistant.ticket_for(none).error(), "assistant_stopped");
  EXPECT_EQ(assistant.ticket_for(id("a")).error(), "assistant_stopped");
  // ...until a registration clears it; the old tickets stay stopped, since
  // the generation moved with the stop.
  ASSERT_TRUE(assistant.set_activity(true, id("b")));
  const auto after = assistant.ticket_for(none);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->stopped());
  EXPECT_TRUE(assistant.ticket_for(id("b")));
  EXPECT_TRUE(before_none->stopped());
  EXPECT_TRUE(before_a->stopped());
  EXPECT_EQ(assistant.ticket_for(id("a")).error(), "assistant_stopped");
}

TEST_F(RuntimeTest, ANewGenerationDropsEveryActivity) {
  auto policies = std::make_shared<SharedPolicies>();
  Assistant engine{policies};
  ASSERT_TRUE(engine.set_activity(true, id("a")));
  ASSERT_TRUE(engine.cancel(none));
  const auto revision = policies->consent_revision().load();
  const auto old = engine.ticket_for(none);
  engine.begin_generation();
  EXPECT_EQ(policies->consent_revision().load(), revision + 1);
  EXPECT_FALSE(engine.busy());
  // The page may still believe "a" runs: its next command is stopped.
  EXPECT_EQ(engine.ticket_for(id("a")).error(), "assistant_stopped");
  // The stop flag is cleared by the new generation.
  const auto fresh = engine.ticket_for(none);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->stopped());
  EXPECT_FALSE(old.has_value());
  // "a" was dropped, not ended: it may register again.
  EXPECT_TRUE(engine.set_activity(true, id("a")));
}

}  // namespace
