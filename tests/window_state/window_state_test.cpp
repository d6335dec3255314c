#include "window_state/window_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace ws = velun_lib::window_state;

namespace {

using ShellArea = velun_shell::Area;

// A window whose monitors, state and geometry the test sets.
class FakeWindow final : public velun_shell::Window {
 public:
  std::vector<ShellArea> screens;
  std::optional<ShellArea> current;
  std::optional<ShellArea> primary;
  bool fullscreen = false;
  bool minimized = false;
  velun_shell::Geometry now{};
  std::optional<ws::Bounds> placed_size, placed_at;
  int shows = 0;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override {
    ++shows;
    return {};
  }
  void hide() override {}
  void focus() override {}
  void set_size(int, int) override {}
  void set_min_size(int, int) override {}
  void move(int, int) override {}
  void center() override {}
  velun_shell::Geometry geometry() const override { return now; }
  bool is_visible() const override { return true; }
  bool is_focused() const override { return true; }
  std::expected<std::vector<ShellArea>, std::string> monitors() const override { return screens; }
  std::expected<std::optional<ShellArea>, std::string> current_monitor() const override { return current; }
  std::expected<std::optional<ShellArea>, std::string> primary_monitor() const override { return primary; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_minimized() const override { return minimized; }
  std::expected<void, std::string> set_inner_size(double width, double height) override {
    placed_size = ws::Bounds{0, 0, width, height};
    return {};
  }
  std::expected<void, std::string> set_outer_position(double x, double y) override {
    placed_at = ws::Bounds{x, y, 0, 0};
    return {};
  }

 private:
  std::string label_ = "main";
};

// Debounced saves wait here until the test lets the time pass.
struct FakeTimers {
  std::deque<std::function<void()>> due;
  std::vector<std::chrono::milliseconds> delays;
  ws::Delay delay() {
    return [this](std::chrono::milliseconds after, std::function<void()> fn) {
      delays.push_back(after);
      due.push_back(std::move(fn));
    };
  }
  void run_all() {
    while (!due.empty()) {
      auto fn = std::move(due.front());
      due.pop_front();
      fn();
    }
  }
};

velun_shell::WindowEvent event(velun_shell::WindowEvent::Kind kind, bool focused = false) {
  velun_shell::WindowEvent made;
  made.kind = kind;
  made.focused = focused;
  return made;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class WindowStateTest : public ::testing::Test {
 protected:
  velun_test::TempFolder folder;
  std::filesystem::path file = folder.path() / "data" / ws::file_name;
  FakeTimers timers;
  ws::WindowState state{file, timers.delay()};
  FakeWindow window;

  std::optional<ws::SavedWindow> recorded() {
    auto guard = state.saved.lock();
    return guard ? **guard : std::nullopt;
  }
  void set_record(const ws::SavedWindow& saved) { **state.saved.lock() = saved; }
};

// --- placement -------------------------------------------------------------------

TEST(Placement, SavedWindowIsReachableOnlyWithEnoughOfItOnAMonitor) {
  const ws::Area monitor{0, 0, 1512, 982};
  struct Case {
    const char* what;
    ws::Bounds saved;
    bool kept;
  } cases[] = {
      {"120 points across the right edge", {1392, 100, 1000, 800}, true},
      {"119 points across the right edge", {1393, 100, 1000, 800}, false},
      {"120 points across the left edge", {-880, 100, 1000, 800}, true},
      {"119 points across the left edge", {-881, 100, 1000, 800}, false},
      {"top 1 point above the monitor", {100, -1, 1000, 800}, true},
      {"top 2 points above the monitor", {100, -2, 1000, 800}, false},
      {"title 40 points above the bottom", {100, 942, 1000, 800}, true},
      {"title 39 points above the bottom", {100, 943, 1000, 800}, false},
  };
  for (const auto& c : cases) {
    const ws::Area monitors[] = {monitor};
    auto placed = ws::place_on_monitors(c.saved, monitors);
    EXPECT_EQ(placed.has_value(), c.kept) << c.what;
    if (placed) {
      EXPECT_EQ(placed->x, c.saved.x) << c.what;
    }
  }
}

TEST(Placement, TheFirstListedMonitorThatShowsTheWindowBoundsItsSize) {
  const ws::Area monitors[] = {{0, 0, 1440, 900}, {1440, 0, 2560, 1440}};
  EXPECT_EQ(ws::place_on_monitors({20, 30, 3000, 2000}, monitors), (ws::Bounds{20, 30, 1440, 900}));
  // On the second, larger monitor only.
  EXPECT_EQ(ws::place_on_monitors({1600, 30, 3000, 2000}, monitors), (ws::Bounds{1600, 30, 2560, 1440}));
  // A monitor smaller than the least size never shrinks the window below it.
  const ws::Area tiny[] = {{0, 0, 700, 500}};
  EXPECT_EQ(ws::place_on_monitors({0, 0, 900, 600}, tiny), (ws::Bounds{0, 0, 800, 560}));
}

TEST(Placement, TheReachIsCheckedWithTheShrunkSize) {
  const ws::Area single[] = {{0, 0, 1440, 900}};
  struct Case {
    const char* what;
    ws::Bounds saved;
    bool kept;
  } cases[] = {
      {"wide window far left: nothing left once shrunk", {-1800, 100, 2000, 800}, false},
      {"wide window left: 119 points once shrunk", {-1321, 100, 2000, 800}, false},
      {"wide window left: 120 points once shrunk", {-1320, 100, 2000, 800}, true},
      {"hostile extent", {-1e15, 100, 1000000000000500, 800}, false},
  };
  for (const auto& c : cases) {
    auto placed = ws::place_on_monitors(c.saved, single);
    EXPECT_EQ(placed.has_value(), c.kept) << c.what;
  }
}

TEST(Placement, DefaultSizeIsCentredAndNeverLeftOfOrAboveTheMonitor) {
  struct Case {
    ws::Area monitor;
    ws::Bounds expected;
  } cases[] = {
      {{0, 0, 1512, 982}, {96, 61, 1320, 860}},
      {{0, 0, 1440, 900}, {170, 90, 1100, 720}},
      {{0, 0, 1024, 640}, {0, 0, 1024, 640}},
      {{0, 0, 700, 500}, {0, 0, 800, 560}},
      {{1512, -100, 1480, 960}, {1512 + 80, -100 + 50, 1320, 860}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws::default_bounds(c.monitor), c.expected) << c.monitor.width << " x " << c.monitor.height;
  }
}

TEST(Placement, ClampsOfSidebarAndPanel) {
  EXPECT_EQ(ws::clamp_sidebar(150), 200);
  EXPECT_EQ(ws::clamp_sidebar(360.4), 360);
  EXPECT_EQ(ws::clamp_sidebar(250.5), 251);
  EXPECT_EQ(ws::clamp_sidebar(199.6), 200);
  EXPECT_EQ(ws::clamp_sidebar(std::numeric_limits<double>::quiet_NaN()), 232);
  EXPECT_EQ(ws::clamp_panel_width(1000), 640);
  EXPECT_EQ(ws::clamp_panel_width(330.7), 330.7);
  EXPECT_EQ(ws::clamp_panel_width(100), 320);
  EXPECT_EQ(ws::clamp_panel_width(std::numeric_limits<double>::infinity()), 400);
}

// --- the file ----------------------------------------------------------------------

TEST(StateFile, WritesCompactlyWithShortestNumbersKeepingWholeOnes) {
  const ws::SavedWindow saved{{-12, 30.25, 1320, 860}, 251, {false, 330.7}};
  const auto text = ws::write_file_text(saved);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"x\":-12.0,\"y\":30.25,\"width\":1320.0,\"height\":860.0,\"sidebar_width\":251.0,"
            "\"assistant\":{\"open\":false,\"width\":330.7}}");
  EXPECT_EQ(ws::read_file_text(*text), saved);
  EXPECT_FALSE(ws::write_file_text({{std::numeric_limits<double>::quiet_NaN(), 0, 900, 600}, 232, {}}));
}

TEST(StateFile, ReaderDefaultsAndRefusals) {
  const auto minimal = ws::read_file_text(R"({"x":1,"y":2,"width":900,"height":600,"other":[1,{"x":"a"}]})");
  ASSERT_TRUE(minimal) << "integers and unknown keys are accepted";
  EXPECT_EQ(*minimal, (ws::SavedWindow{{1, 2, 900, 600}, 232, {true, 400}}));
  const auto half = ws::read_file_text(R"({"x":1,"y":2,"width":900,"height":600,"assistant":{"open":false}})");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->assistant, (ws::PanelState{false, 400}));

  const char* refused[] = {
      R"({"x":1,"y":2,"width":900,"height":600,"x":3})",
      R"({"x":1,"y":2,"width":900,"height":600,"assistant":{"open":true,"open":false}})",
      R"({"x":1,"y":2,"width":900,"height":600} trailing)",
      R"({"x":1,"y":2,"width":900,"height":600}{})",
      R"({"x":"1","y":2,"width":900,"height":600})",
      R"({"y":2,"width":900,"height":600})",
      R"({"x":1,"y":2,"width":900,"height":600,"sidebar_width":null})",
      R"({"x":1,"y":2,"width":900,"height":600,"assistant":[true,400]})",
      R"({"x":1,"y":2,"width":900,"height":600,"assistant":{"open":1}})",
      "{\"x\":1,\"y\":2,\"width\":900,\"height\":600,\"n\":\"\xff\"}",
      "[1,2,900,600]",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(ws::read_file_text(text)) << text;
}

TEST(StateFile, NonFiniteAndOutOfRangeBoundsMakeTheRecordUnusable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ws::Bounds refused[] = {
      {nan, 0, 900, 600},          {0, inf, 900, 600},   {0, 0, inf, 600},      {0, 0, 900, nan},
      {-1e15, 0, 1000000000000500, 600}, {1e12, 0, 900, 600}, {0, -1e12, 900, 600}, {0, 0, 900, 1e12},
  };
  for (const auto& b : refused) {
    EXPECT_FALSE(ws::validated({b, 232, {}})) << b.x << ", " << b.y << ", " << b.width << " x " << b.height;
  }
  EXPECT_TRUE(ws::validated({{-30000, 20000, 16000, 9000}, 232, {}})) << "a wide desk of monitors is fine";
}

TEST_F(WindowStateTest, AHostileFileIsSetAsideAndTheDefaultsAreUsed) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, R"({"x":-1e15,"y":50,"width":1000000000000500,"height":700})");
  window.screens = {{0, 0, 1440, 900}};
  window.current = ShellArea{0, 0, 1440, 900};
  ws::place(window, state);
  EXPECT_EQ(window.placed_size, (ws::Bounds{0, 0, 1100, 720}));
  EXPECT_EQ(recorded(), (ws::SavedWindow{{170, 90, 1100, 720}, 232, {true, 400}}));
  EXPECT_FALSE(std::filesystem::exists(file));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
    aside += entry.path().filename().string().starts_with(std::string(ws::file_name) + ".damaged-");
  }
  EXPECT_EQ(aside, 1);
}

TEST(StateFile, ATooNarrowRecordIsDroppedWithItsSidebarAndPanel) {
  EXPECT_FALSE(ws::validated({{0, 0, 700, 600}, 300, {false, 500}}));
  EXPECT_FALSE(ws::validated({{0, 0, 900, 559}, 300, {false, 500}}));
  EXPECT_EQ(ws::validated({{0, 0, 800, 560}, 150, {false, 1000}}),
            (ws::SavedWindow{{0, 0, 800, 560}, 200, {false, 640}}));
}

// --- restore, track, save ---------------------------------------------------------

TEST_F(WindowStateTest, WithoutAFileTheDefaultSizeIsCentredOnTheCurrentMonitor) {
  window.screens = {{0, 0, 1512, 982}};
  window.current = ShellArea{0, 0, 1512, 982};
  ws::place(window, state);
  EXPECT_EQ(window.placed_size, (ws::Bounds{0, 0, 1320, 860}));
  EXPECT_EQ(window.placed_at, (ws::Bounds{96, 61, 0, 0}));
  EXPECT_EQ(recorded(), (ws::SavedWindow{{96, 61, 1320, 860}, 232, {true, 400}}));
}

TEST_F(WindowStateTest, ASavedPlaceComesBackWithItsSidebarAndPanel) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, R"({"x":40,"y":50,"width":3000,"height":2000,"sidebar_width":360.4,"assistant":{"open":false,"width":330.7}})");
  window.screens = {{0, 0, 1440, 900}};
  window.current = ShellArea{0, 0, 1440, 900};
  ws::place(window, state);
  EXPECT_EQ(window.placed_size, (ws::Bounds{0, 0, 1440, 900}));
  EXPECT_EQ(window.placed_at, (ws::Bounds{40, 50, 0, 0}));
  EXPECT_EQ(recorded(), (ws::SavedWindow{{40, 50, 1440, 900}, 360, {false, 330.7}}));
}

TEST_F(WindowStateTest, AnUnusableFileGivesTheDefaultsAndNoMonitorLeavesTheWindowAlone) {
  std::filesystem::create_directories(file.parent_path());
  write_text(file, R"({"x":40,"y":50,"width":700,"height":700,"sidebar_width":300,"assistant":{"open":false}})");
  window.screens = {{0, 0, 1440, 900}};
  window.primary = ShellArea{0, 0, 1440, 900};  // no current monitor yet: the primary one
  ws::place(window, state);
  EXPECT_EQ(recorded(), (ws::SavedWindow{{170, 90, 1100, 720}, 232, {true, 400}}));

  ws::WindowState untouched{file, timers.delay()};
  FakeWindow nowhere;
  ws::place(nowhere, untouched);
  EXPECT_FALSE(nowhere.placed_size);
  EXPECT_FALSE(**untouched.saved.lock());
}

TEST_F(WindowStateTest, TenMovesWriteOnceWithTheLastPlace) {
  for (int i = 0; i < 10; ++i) {
    window.now = {10 * i, 20, 1000, 700};
    ws::track(state, window, event(velun_shell::WindowEvent::Kind::Moved));
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before the delay";
  ASSERT_EQ(timers.delays.size(), 10u);
  for (auto delay : timers.delays) EXPECT_EQ(delay, std::chrono::milliseconds(400));
  // Every earlier task finds a newer generation and writes nothing; only
  // the last one writes. The file is written whole, so counting the
  // writes means watching it change: remove it after each task.
  int writes = 0;
  while (!timers.due.empty()) {
    auto fn = std::move(timers.due.front());
    timers.due.pop_front();
    fn();
    if (std::filesystem::remove(file)) ++writes;
    if (!timers.due.empty()) {
      EXPECT_EQ(writes, 0);
    }
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(recorded()->bounds, (ws::Bounds{90, 20, 1000, 700}));
}

TEST_F(WindowStateTest, FullscreenMinimizedAndTooSmallWindowsLeaveTheRecordAlone) {
  set_record({{1, 2, 1000, 700}, 250, {false, 500}});
  using Kind = velun_shell::WindowEvent::Kind;
  window.now = {5, 5, 1500, 900};
  window.fullscreen = true;
  ws::track(state, window, event(Kind::Resized));
  window.fullscreen = false;
  window.minimized = true;
  ws::track(state, window, event(Kind::Moved));
  window.minimized = false;
  window.now = {5, 5, 799, 900};
  ws::track(state, window, event(Kind::Resized));
  EXPECT_EQ(recorded(), (ws::SavedWindow{{1, 2, 1000, 700}, 250, {false, 500}}));
  EXPECT_TRUE(timers.due.empty());

  // A move keeps the sidebar and panel; a first move makes a record with
  // the defaults.
  window.now = {7, 8, 900, 600};
  ws::track(state, window, event(Kind::Moved));
  EXPECT_EQ(recorded(), (ws::SavedWindow{{7, 8, 900, 600}, 250, {false, 500}}));
  ws::WindowState empty{file, timers.delay()};
  ws::track(empty, window, event(Kind::Moved));
  EXPECT_EQ(**empty.saved.lock(), (ws::SavedWindow{{7, 8, 900, 600}, 232, {true, 400}}));
}

TEST_F(WindowStateTest, CloseRequestAndFocusLossSaveAtOnce) {
  set_record({{1, 2, 1000, 700}, 250, {false, 500}});
  ws::track(state, window, event(velun_shell::WindowEvent::Kind::Focused, true));
  EXPECT_FALSE(std::filesystem::exists(file));
  ws::track(state, window, event(velun_shell::WindowEvent::Kind::Focused, false));
  EXPECT_EQ(ws::read_file_text(read_text(file)), (ws::SavedWindow{{1, 2, 1000, 700}, 250, {false, 500}}));
  std::filesystem::remove(file);
  ws::track(state, window, event(velun_shell::WindowEvent::Kind::CloseRequested));
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "window-state.json.tmp"));
}

TEST_F(WindowStateTest, SaveWithoutARecordOrPathWritesNothingAndAFailureLeavesTheOldFile) {
  ws::save(state);
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
  ws::WindowState pathless{std::nullopt, timers.delay()};
  **pathless.saved.lock() = ws::SavedWindow{{1, 2, 1000, 700}, 250, {}};
  ws::save(pathless);

  // The file's place is taken by a folder: the rename fails, a warning is
  // printed and nothing else changes.
  std::filesystem::create_directories(file / "inside");
  set_record({{1, 2, 1000, 700}, 250, {}});
  testing::internal::CaptureStderr();
  ws::save(state);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[WARN] Nie udało się zapisać stanu okna: ")) << err;
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

// --- the sidebar and the panel --------------------------------------------------

TEST_F(WindowStateTest, SidebarRequests) {
  std::vector<std::string> replies;
  auto reply = [&](const std::string& payload) {
    replies.push_back(payload);
    return true;
  };
  // Before any record: answered with 232, a width not kept, nothing saved.
  ws::sidebar_request(state, R"({"requestId":"a","width":300})", reply);
  EXPECT_EQ(replies, std::vector<std::string>{R"({"requestId":"a","width":232.0})"});
  EXPECT_FALSE(recorded());

  set_record({{1, 2, 1000, 700}, 250, {}});
  replies.clear();
  ws::sidebar_request(state, R"({"requestId":"b","width":199.6,"extra":1})", reply);
  ws::sidebar_request(state, R"({"width":300})", reply);
  EXPECT_EQ(recorded()->sidebar_width, 300);
  ws::sidebar_request(state, R"({"requestId":"c"})", reply);
  ws::sidebar_request(state, R"(not json)", reply);
  ws::sidebar_request(state, R"({"requestId":7})", reply);
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"requestId":"b","width":200.0})",
                                               R"({"requestId":"c","width":300.0})"}));
  EXPECT_EQ(timers.due.size(), 3u) << "every request with a width schedules a save";
  timers.run_all();
  EXPECT_EQ(ws::read_file_text(read_text(file))->sidebar_width, 300);

  testing::internal::CaptureStderr();
  ws::sidebar_request(state, R"({"requestId":"d"})", [](const std::string&) { return false; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[WARN] Nie udało się odczytać szerokości paska bocznego: the response could not be sent\n");
}

TEST_F(WindowStateTest, PanelStateIsReadStoredAndWrittenAtOnce) {
  using ws::commands::window_panel_state;
  EXPECT_EQ(window_panel_state(state, std::nullopt), (ws::PanelState{true, 400}));
  EXPECT_EQ(window_panel_state(state, ws::PanelState{false, 100}), std::unexpected(std::string("window_state_failed")));

  set_record({{1, 2, 1000, 700}, 250, {}});
  EXPECT_EQ(window_panel_state(state, ws::PanelState{false, 100}), (ws::PanelState{false, 320}));
  EXPECT_TRUE(timers.due.empty()) << "no debounce";
  EXPECT_EQ(ws::read_file_text(read_text(file))->assistant, (ws::PanelState{false, 320}));
  EXPECT_EQ(window_panel_state(state, std::nullopt), (ws::PanelState{false, 320}));

  EXPECT_EQ(ws::read_panel(nlohmann::json::parse(R"({"open":false})")), (ws::PanelState{false, 400}));
  EXPECT_EQ(ws::read_panel(nlohmann::json::parse(R"({"width":500})")), (ws::PanelState{true, 500}));
  EXPECT_EQ(ws::read_panel(nlohmann::json::parse("[false, 330]")), (ws::PanelState{false, 330}));
}

}  // namespace
