/*
 * Checks how shortcut texts are parsed and how one registered shortcut replaces another without
 * losing the old one when a step fails. A text passes through parse into a Shortcut, swap drives
 * the registry from the current shortcut to the next, and set_shortcut joins both steps under the
 * lock of Current. The fake registry logs its calls, so the tests compare their order as well as
 * the final state. A new shortcut must be registered before the old one is removed, and is taken
 * back if that removal fails.
 */
#include "desktop/shortcut/shortcut.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>


namespace sc = velun_lib::desktop::shortcut;

namespace {

// The table lives in the UI source tree and is read at run time. If the file cannot be opened,
// parsing the empty stream throws and the test fails.
nlohmann::json shared_cases() {
  std::ifstream file(std::string(VELUN_SOURCE_DIR) + "/ui/src/desktop/shortcut/shortcutCases.json");
  return nlohmann::json::parse(file);
}

TEST(ShortcutParse, TheSharedTableOfAcceptedAndRefusedTexts) {
  const auto cases = shared_cases();
  // An empty list would let the loop below pass without checking a single text.
  ASSERT_FALSE(cases["accepted"].empty());
  for (const auto& text : cases["accepted"]) {
    const auto parsed = sc::parse(text.get<std::string>());
    EXPECT_TRUE(parsed) << text;
    if (parsed) {
      // The text is kept exactly as written; only the accelerator is normalized.
      EXPECT_EQ(parsed->text, text.get<std::string>());
    }
  }
  for (const auto& text : cases["refused"]) {
    EXPECT_EQ(sc::parse(text.get<std::string>()), std::unexpected(std::string("desktop_shortcut_invalid"))) << text;
  }
}

// The accelerator lists its modifiers in a fixed order and uses keysym names, so Enter becomes
// Return and PageDown becomes Page_Down. Two shortcuts are equal even when their modifiers were
// written in a different order, although their texts differ.
TEST(ShortcutParse, GivesTheFacilityAcceleratorAndTheSameShortcutWrittenTwoWays) {
  EXPECT_EQ(sc::parse(sc::suggested_shortcut)->accelerator, "<Control><Alt><Super>k");
  EXPECT_EQ(sc::parse("Alt+Enter")->accelerator, "<Alt>Return");
  EXPECT_EQ(sc::parse("Control+Alt+Shift+PageDown")->accelerator, "<Control><Alt><Shift>Page_Down");
  EXPECT_EQ(sc::parse("CommandOrControl+Digit5")->accelerator, "<Control>5");
  EXPECT_EQ(*sc::parse("Alt+Control+KeyK"), *sc::parse("Control+Alt+KeyK"));
}

// Registers and unregisters as told, and records every call.
class FakeRegistry final : public sc::ShortcutRegistry {
 public:
  std::set<std::string> registered;
  std::vector<std::string> calls;
  std::set<std::string> refuse_register;
  std::set<std::string> refuse_unregister;
  // Refuses removal for every shortcut, whatever refuse_unregister holds.
  bool unregister_always_fails = false;

  std::expected<void, std::string> register_shortcut(const sc::Shortcut& shortcut) override {
    // Logged before the refusal is decided, so attempts that fail also appear in calls.
    calls.push_back("register " + shortcut.text);
    if (refuse_register.contains(shortcut.text)) return std::unexpected(std::string("desktop_shortcut_refused"));
    registered.insert(shortcut.text);
    return {};
  }
  std::expected<void, std::string> unregister_shortcut(const sc::Shortcut& shortcut) override {
    calls.push_back("unregister " + shortcut.text);
    if (unregister_always_fails || refuse_unregister.contains(shortcut.text)) {
      return std::unexpected(std::string("desktop_shortcut_remove_failed"));
    }
    registered.erase(shortcut.text);
    return {};
  }
};

// The text must be one that parses, because the result is dereferenced without a check. The
// optional return type fits the current and next columns, where nullopt means no shortcut.
std::optional<sc::Shortcut> shortcut(const char* text) { return *sc::parse(text); }

// On any failure the current shortcut stays what it was. If the old one cannot be removed, the new
// one is unregistered again. If that fails too, both remain registered and the error names the
// failed rollback.
TEST(ShortcutSwap, TheMatrixOfRegistryOutcomes) {
  const auto c = shortcut("Alt+KeyK");
  const auto n = shortcut("Alt+KeyJ");
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    std::optional<sc::Shortcut> current, next;
    // An empty function leaves the registry accepting everything.
    std::function<void(FakeRegistry&)> arrange;
    std::expected<void, std::string> result;
    std::optional<sc::Shortcut> current_after;
    Calls calls;
    std::set<std::string> registered_after;
  } cases[] = {
      {"none to none", std::nullopt, std::nullopt, {}, {}, std::nullopt, {}, {}},
      {"the same again", c, c, {}, {}, c, {}, {"Alt+KeyK"}},
      {"none to n", std::nullopt, n, {}, {}, n, {"register Alt+KeyJ"}, {"Alt+KeyJ"}},
      {"none to n, refused", std::nullopt, n, [](FakeRegistry& r) { r.refuse_register.insert("Alt+KeyJ"); },
       std::unexpected(std::string("desktop_shortcut_refused")), std::nullopt, {"register Alt+KeyJ"}, {}},
      {"c to n", c, n, {}, {}, n, {"register Alt+KeyJ", "unregister Alt+KeyK"}, {"Alt+KeyJ"}},
      {"c to n, n refused", c, n, [](FakeRegistry& r) { r.refuse_register.insert("Alt+KeyJ"); },
       std::unexpected(std::string("desktop_shortcut_refused")), c, {"register Alt+KeyJ"}, {"Alt+KeyK"}},
      {"c to n, c cannot be removed", c, n, [](FakeRegistry& r) { r.refuse_unregister.insert("Alt+KeyK"); },
       std::unexpected(std::string("desktop_shortcut_remove_failed")), c,
       {"register Alt+KeyJ", "unregister Alt+KeyK", "unregister Alt+KeyJ"}, {"Alt+KeyK"}},
      {"c to n, nothing can be removed", c, n, [](FakeRegistry& r) { r.unregister_always_fails = true; },
       std::unexpected(std::string("desktop_shortcut_rollback_failed")), c,
       {"register Alt+KeyJ", "unregister Alt+KeyK", "unregister Alt+KeyJ"}, {"Alt+KeyK", "Alt+KeyJ"}},
      {"c to none", c, std::nullopt, {}, {}, std::nullopt, {"unregister Alt+KeyK"}, {}},
      {"c to none, refused", c, std::nullopt, [](FakeRegistry& r) { r.unregister_always_fails = true; },
       std::unexpected(std::string("desktop_shortcut_remove_failed")), c, {"unregister Alt+KeyK"}, {"Alt+KeyK"}},
  };
  for (auto& k : cases) {
    FakeRegistry registry;
    // Put straight into the set without a register call, so the log holds only what swap does.
    if (k.current) registry.registered.insert(k.current->text);
    if (k.arrange) k.arrange(registry);
    auto current = k.current;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sc::swap(registry, current, k.next), k.result) << k.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(current, k.current_after) << k.what;
    EXPECT_EQ(registry.calls, k.calls) << k.what;
    EXPECT_EQ(registry.registered, k.registered_after) << k.what;
    // Only a failed rollback is logged, with the error of the removal and that of the rollback.
    // The other failures reach the caller as the result alone.
    if (k.result == std::unexpected(std::string("desktop_shortcut_rollback_failed"))) {
      EXPECT_EQ(err,
                "[WARN] Nie udało się wycofać nowego skrótu: desktop_shortcut_remove_failed; "
                "desktop_shortcut_remove_failed\n")
          << k.what;
    } else {
      EXPECT_EQ(err, "") << k.what;
    }
  }
}

// A text that does not parse is refused before the registry is touched, and clearing a shortcut
// when none is set needs no call either.
TEST(ShortcutCommand, InvalidTextsCallNothingAndTheLockKeepsTheLastSuccess) {
  sc::Current current;
  FakeRegistry registry;
  EXPECT_EQ(sc::set_shortcut(registry, current, "Control+KeyC"),
            std::unexpected(std::string("desktop_shortcut_invalid")));
  EXPECT_TRUE(sc::set_shortcut(registry, current, std::nullopt));
  EXPECT_TRUE(registry.calls.empty());

  ASSERT_TRUE(sc::set_shortcut(registry, current, sc::suggested_shortcut));
  EXPECT_EQ((**current.lock())->text, sc::suggested_shortcut);
  registry.refuse_register.insert("Alt+F12");
  EXPECT_FALSE(sc::set_shortcut(registry, current, "Alt+F12"));
  // The refused registration leaves the earlier shortcut as the current one.
  EXPECT_EQ((**current.lock())->text, sc::suggested_shortcut);

  current.lock()->poison();
  // The text is a valid one, so the error comes from the poisoned lock and not from parsing.
  EXPECT_EQ(sc::set_shortcut(registry, current, "Alt+F11"), std::unexpected(std::string("desktop_failed")));
}

}  // namespace
