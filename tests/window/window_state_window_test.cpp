// The saved window layout in the real window, on a 1512 x 982 display:
// the default place without a file, the file written after moves and read
// again at the next start, and the sidebar and panel exchanges with the
// page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness.hpp"

namespace window_test {
namespace {

constexpr const char* screen = "1512x982x24";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Layout {
  Desktop desktop{screen};
  std::filesystem::path file = desktop.data_dir() / "window-state.json";

  json window(Process& app) { return app.request({{"window", "main"}}).at("value"); }

  // The saved record once it satisfies done (the file is replaced whole, so
  // every read sees one complete record).
  json saved_when(const std::function<bool(const json&)>& done) {
    return json::parse(wait_file(file,
                                 [&](const std::string& text) {
                                   const json record = json::parse(text, nullptr, false);
                                   return !record.is_discarded() && done(record);
                                 }),
                       nullptr, false);
  }

  void move(Process& app, int x, int y) {
    const auto xid = std::to_string(window(app).at("xid").get<std::uint64_t>());
    ASSERT_EQ(desktop.run_tool("xdotool", {"windowmove", "--sync", xid, std::to_string(x), std::to_string(y)}), 0);
  }
};

std::string emit_sidebar(const json& payload) {
  return "await window.__VELUN_INTERNALS__.invoke('plugin:event|emit_to', { target: 'main', event: "
         "'window-state://sidebar-request', payload: " +
         payload.dump() + " }); return true;";
}

const std::string record_responses =
    page_waits + keep_event("window-state://sidebar-response", "__responses") + "return true;";

json responses_after(Process& app, std::size_t count) { return entries_after(app, "__responses", count); }

TEST(WindowLayout, WithoutAFileCentredThenMovesAreSavedAndComeBack) {
  Layout layout;
  {
    auto app = layout.desktop.start_test_flavour();
    wait_until_painted(*app);
    const json placed = layout.window(*app);
    EXPECT_EQ(placed.at("width"), 1320);
    EXPECT_EQ(placed.at("height"), 860);
    EXPECT_EQ(placed.at("x"), 96);
    EXPECT_EQ(placed.at("y"), 61);

    for (int i = 0; i < 10; ++i) {
      layout.move(*app, 20 + 10 * i, 30);
      std::this_thread::sleep_for(100ms);  // the pace of a user's drag
    }
    const json saved = layout.saved_when([](const json& r) { return r.value("x", 0.0) == 110; });
    EXPECT_EQ(saved.value("x", 0.0), 110) << saved;
    EXPECT_EQ(saved.value("y", 0.0), 30);
    EXPECT_EQ(saved.value("width", 0.0), 1320);
    ASSERT_EQ(app->request({{"exit", 0}}).at("ok"), true);
    ASSERT_TRUE(app->wait_exit());
  }
  auto again = layout.desktop.start_test_flavour();
  wait_until_painted(*again);
  const json restored = layout.window(*again);
  EXPECT_EQ(restored.at("x"), 110);
  EXPECT_EQ(restored.at("y"), 30);
  EXPECT_EQ(restored.at("width"), 1320);
  EXPECT_EQ(restored.at("height"), 860);
}

// (A fullscreen or too small window is left out by the unit tests: without
// a window manager there is no fullscreen, and the toolkit itself keeps the
// window at its least size.)
TEST(WindowLayout, TheSidebarWidthIsExchangedWithThePageAndSaved) {
  Layout layout;
  auto app = layout.desktop.start_test_flavour();
  wait_until_painted(*app);
  ASSERT_EQ(app->eval(record_responses), true);

  ASSERT_EQ(app->eval(emit_sidebar({{"requestId", "a"}, {"width", 199.6}})), true);
  EXPECT_EQ(responses_after(*app, 1), json::array({{{"requestId", "a"}, {"width", 200}}}));
  // A width alone is stored and answered by nobody; the next request with
  // an id answers with it.
  ASSERT_EQ(app->eval(emit_sidebar({{"width", 300}})), true);
  ASSERT_EQ(app->eval(emit_sidebar({{"requestId", "b"}})), true);
  EXPECT_EQ(responses_after(*app, 2),
            json::array({{{"requestId", "a"}, {"width", 200}}, {{"requestId", "b"}, {"width", 300}}}));

  const json saved = layout.saved_when([](const json& r) { return r.value("sidebar_width", 0.0) == 300; });
  EXPECT_EQ(saved.value("sidebar_width", 0.0), 300) << saved;
  EXPECT_EQ(saved.value("width", 0.0), 1320);
  EXPECT_EQ(saved.value("height", 0.0), 860);
}

TEST(WindowLayout, APanelChangeIsClampedStoredAndWrittenAtOnce) {
  Layout layout;
  auto app = layout.desktop.start_test_flavour();
  wait_until_painted(*app);
  const json reply = app->eval(
      "return await window.__VELUN_INTERNALS__.invoke('window_panel_state', { panel: { open: false, width: 100 } });");
  EXPECT_EQ(reply, json({{"open", false}, {"width", 320}}));
  const json saved = json::parse(read_text(layout.file), nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved.at("assistant"), json({{"open", false}, {"width", 320}}));
  EXPECT_EQ(app->eval("return await window.__VELUN_INTERNALS__.invoke('window_panel_state', {});"),
            json({{"open", false}, {"width", 320}}));
}

}  // namespace
}  // namespace window_test
