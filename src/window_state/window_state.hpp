#pragma once
// Where the main window stood, how large it was, how wide the page's sidebar
// was and how the assistant panel was left, kept across launches in
// "window-state.json" in the application data folder.
//
// All geometry is in logical points. The record is absent until restore or
// the first tracked move stores one; while it is absent sidebar widths are
// not kept, panel changes are refused and saves write nothing.
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velun_shell/app.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::window_state {

inline constexpr double min_width = 800;
inline constexpr double min_height = 560;
inline constexpr double sidebar_min = 200;
inline constexpr double sidebar_max = 360;
inline constexpr double sidebar_default = 232;
inline constexpr double panel_min = 320;
inline constexpr double panel_max = 640;
inline constexpr double panel_default = 400;
inline constexpr std::chrono::milliseconds save_delay{400};
inline constexpr char file_name[] = "window-state.json";
inline constexpr char capability[] = "window-state-sidebar";

// The window's outer top-left corner and its inner (content) size.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Bounds&) const = default;
};

struct PanelState {
  bool open = true;
  double width = panel_default;
  bool operator==(const PanelState&) const = default;
  std::string to_json() const;
};

struct SavedWindow {
  Bounds bounds;
  double sidebar_width = sidebar_default;
  PanelState assistant;
  bool operator==(const SavedWindow&) const = default;
};

// A monitor's rectangle in logical points.
struct Area {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Runs fn after delay on the asynchronous run time (tests give their own).
using Delay = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

// Managed state, registered empty at start.
class WindowState {
 public:
  // path: the file, or none when the data folder cannot be named (then
  // nothing is ever written). delay: how debounced saves wait.
  WindowState() = default;
  WindowState(std::optional<std::filesystem::path> path, Delay delay);

  velun_shell::PoisonLock<std::optional<SavedWindow>> saved;
  std::atomic<std::uint64_t> generation{0};

  // Set once by restore (or at construction), before any save.
  std::optional<std::filesystem::path> path;
  Delay delay;
};

// --- pure parts ---------------------------------------------------------------

// Sidebar: 232 when not finite, else clamped to 200..360 and rounded (halves
// away from zero). Panel width: 400 when not finite, else clamped to
// 320..640, not rounded.
double clamp_sidebar(double width);
double clamp_panel_width(double width);

// The file's text: a compact object, keys in order, shortest round-trip
// numbers keeping ".0" on whole ones. The error is why it cannot be written
// (a number that is not finite).
std::expected<std::string, std::string> write_file_text(const SavedWindow& saved);
// Strict reader: every refusal (not UTF-8, a repeated key, a wrong type,
// text after the object, a missing bound) makes the whole file unusable.
std::optional<SavedWindow> read_file_text(std::string_view text);

// A record fit to restore: finite bounds of at least 800 x 560, none beyond
// a million points, the sidebar
// and panel widths clamped; none when the bounds do not pass.
std::optional<SavedWindow> validated(const SavedWindow& saved);
// The saved bounds on the first monitor that shows them (at least 120
// points across, the top at most 1 point above the monitor's top, 40 points
// of title above its bottom, counted with the shrunk size), shrunk to that
// monitor; none when no monitor
// does.
std::optional<Bounds> place_on_monitors(const Bounds& saved, std::span<const Area> monitors);
// The default size on a monitor, centred (never left of or above it).
Bounds default_bounds(const Area& monitor);

// "window-state.json" in the data folder, or none when the shell cannot
// name the data folder.
std::optional<std::filesystem::path> state_file(velun_shell::AppHandle& app);

// --- the application's side ------------------------------------------------------

// Once by the setup step, on the main thread: places the main window (the
// saved place when a monitor shows it, else the default size centred),
// adds the capability "window-state-sidebar", attaches the sidebar listener
// and shows the window. Every failure is a warning.
void restore(velun_shell::AppHandle& app, std::string_view main_window);
// The placing part of restore, given the window and the state.
void place(velun_shell::Window& window, WindowState& state);

// First window-event handler; acts on the main window only.
void track(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
           std::string_view main_window);
// The same for a given state (the handle is not needed to track).
void track(WindowState& state, velun_shell::Window& window, const velun_shell::WindowEvent& event);

// Saves 400 ms from now unless another save is scheduled meanwhile.
void schedule_save(WindowState& state);
void schedule_save(velun_shell::AppHandle& app);
// Writes the file at once (nothing without a record or a path); a failure
// is a warning.
void save(WindowState& state);
void save(velun_shell::AppHandle& app);

// One "window-state://sidebar-request": stores a given width (with a
// record), and answers a given request id through reply.
void sidebar_request(WindowState& state, const std::string& json_payload,
                     const std::function<bool(const std::string& json_payload)>& reply);
// Attaches the sidebar listener to the main window's web view.
void connect_sidebar(velun_shell::AppHandle& app, std::string_view main_window);

// The command's "panel" argument (its shape already checked): an object or
// the array [open, width]; a missing open counts as true, a missing width as
// 400.
std::expected<PanelState, std::string> read_panel(const nlohmann::json& json);

namespace commands {
// The panel state: read without a panel, else stored and saved at once.
// Refused with "window_state_failed" for a change while there is no record.
std::expected<PanelState, std::string> window_panel_state(WindowState& state, std::optional<PanelState> panel);
}  // namespace commands

}  // namespace velun_lib::window_state
