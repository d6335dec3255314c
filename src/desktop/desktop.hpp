#pragma once
// Desktop integration: the menu bar, the status icon with its menu and
// labels, the one menu-event handler, the close request of the main window
// and the run events (reopen, opened links, exit requests).
//
// Every label comes from the page in the user's language; until the first
// labels arrive every text is empty. Everything here runs on the main
// thread.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/file_menu/file_menu.hpp"
#include "desktop/quit/quit.hpp"
#include "desktop/shortcut/shortcut.hpp"
#include "velun_shell/app.hpp"
#include "velun_shell/menu.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::desktop {

// The application menu's texts; every one required.
struct MenuLabels {
  std::string assistant, hide, hideOthers, showAll, edit, undo, redo, cut, copy, paste, selectAll, window, minimize,
      closeWindow;
  file_menu::FileMenuLabels file;  // missing: every text empty
};

// The status icon's texts and the application menu's.
struct Labels {
  std::string assistant, uploadFiles, uploadFolder, idle, open, quit;
  MenuLabels menu;
};

// Readers: an object (unknown keys ignored) or an array of the values in
// member order (MenuLabels: 14 texts and an optional file; Labels: exactly
// seven values).
std::expected<MenuLabels, std::string> read_menu_labels(const nlohmann::json& json);
std::expected<Labels, std::string> read_labels(const nlohmann::json& json);

// Something whose six tray texts can be set, by index in label order.
class LabelTarget {
 public:
  virtual ~LabelTarget() = default;
  virtual std::expected<void, std::string> set_label(std::size_t index, std::string text) = 0;
};

// Ids of the tray items in label order.
inline constexpr std::array<std::string_view, 6> tray_item_ids = {"quick-files", "quick-folder", "transfer-status",
                                                                  "show-main",   "quit-velun",   "assistant"};
enum TrayItem : std::size_t { QuickFiles, QuickFolder, TransferStatus, ShowMain, QuitVelun, Assistant };

// Managed state, registered by setup.
class Desktop final : public LabelTarget {
 public:
  Desktop(std::string main_window, std::array<std::shared_ptr<velun_shell::MenuItem>, 6> items,
          std::vector<std::shared_ptr<velun_shell::MenuItem>> menu);

  // The label of the window the menu bar belongs to.
  const std::string main_window;
  // The tray items in label order, and the tray menu (seven entries).
  const std::array<std::shared_ptr<velun_shell::MenuItem>, 6> items;
  const std::vector<std::shared_ptr<velun_shell::MenuItem>> menu;
  // The status icon: made at the first desktop_set_tray with true, then
  // hidden rather than destroyed.
  velun_shell::PoisonLock<std::shared_ptr<velun_shell::Tray>> tray;
  velun_shell::PoisonLock<quit::QuitState> quit;
  // The registered global shortcut; changed only by a successful swap.
  shortcut::Current shortcut;
  // The status text of the last active transfer summary.
  velun_shell::PoisonLock<std::optional<std::string>> summary;
  // Read by the main window's close handling.
  std::atomic<bool> tray_enabled{false};
  // A system termination request was answered "later" and awaits its reply.
  std::atomic<bool> termination_pending{false};

  std::expected<void, std::string> set_label(std::size_t index, std::string text) override;
};

// The desktop step of the application's setup: the File-menu state, the
// tray items and menu, the first (empty) menu bar, the desktop state and the
// menu-event handler. The error is the shell's.
std::expected<void, std::string> setup(velun_shell::AppHandle& app, std::string_view main_window);

// Builds the whole menu bar (application, File, Edit, View and Window
// submenus) and puts it on the main window in place of the previous one.
// The error is the shell's.
std::expected<void, std::string> install_menu(velun_shell::AppHandle& app, std::string_view main_window,
                                              const MenuLabels& labels, std::string_view quit);

// The handler of every menu event.
void on_menu_event(velun_shell::AppHandle& app, std::string_view id);

// The command bodies.
std::expected<void, std::string> tray_set_labels(velun_shell::AppHandle& app, Desktop& desktop, const Labels& labels);
std::expected<void, std::string> tray_set_summary(Desktop& desktop, const std::string& status,
                                                  std::optional<std::uint8_t> percent, bool active);

struct TrayReply {
  bool supported = false;
  bool enabled = false;
  std::string to_json() const;
};
std::expected<TrayReply, std::string> desktop_set_tray(velun_shell::AppHandle& app, Desktop& desktop, bool enabled);
std::expected<void, std::string> desktop_ready(Desktop& desktop);
std::expected<void, std::string> desktop_show(velun_shell::AppHandle& app, Desktop& desktop);

// The status icon's title for a summary: the percentage capped at 100, or
// none.
std::optional<std::string> summary_title(std::optional<std::uint8_t> percent, bool active);

// Brings the main window to the front; no main window is no failure.
std::expected<void, std::string> show_main(velun_shell::AppHandle& app, std::string_view main_window);
// Emits "desktop://action" with "assistant", "files" or "folder".
void emit_action(velun_shell::AppHandle& app, std::string_view action);

// Third window-event handler; acts on the main window (labelled main_window)
// only.
void on_window_event(velun_shell::AppHandle& app, velun_shell::Window& window, velun_shell::WindowEvent& event,
                     std::string_view main_window);

// The run-event callback: opened links go to the passkey confirmation, exit
// requests to the quit decision; at ready the system's termination requests
// are taken over; a reopen shows the main window.
void on_run_event(velun_shell::AppHandle& app, velun_shell::RunEvent& event, std::string_view main_window);

// Sets the global shortcut (a text, or none to turn it off). Runs on a
// worker: registering waits for the main thread. A press sends "files".
void desktop_set_shortcut(velun_shell::AppHandle& app, Desktop& desktop, std::optional<std::string> shortcut,
                          std::function<void(std::expected<void, std::string>)> done);
// The busy test over the application's states.
bool native_running(velun_shell::AppHandle& app);
// An "ask" decision shows the main window and emits "desktop://quit" with
// its id; other decisions do nothing here.
void start_question(velun_shell::AppHandle& app, const quit::Decision& decision, std::string_view main_window);
// The orderly finish, once per process: transfers closed and cancelled, a
// bounded wait on the blocking pool, then the final exit with the stored
// code (or the answer to a held termination request).
void finish_exit(velun_shell::AppHandle& app);
// Answers a held termination request; false when none is held.
bool reply_termination(velun_shell::AppHandle& app, bool accept);
// The body of desktop_quit_reply; never fails.
std::expected<void, std::string> desktop_quit_reply(velun_shell::AppHandle& app, Desktop& desktop,
                                                    quit::ExitRecord& record, std::uint64_t request_id, bool accepted);
// Page-load hook: a new load of the main page, or the end of its web
// process, lapses a pending question as refused.
void on_page_load(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::PageLoad& load,
                  std::string_view main_window);

namespace commands {
using desktop::desktop_quit_reply;
using desktop::desktop_ready;
using desktop::desktop_set_shortcut;
using desktop::desktop_set_tray;
using desktop::desktop_show;
using desktop::tray_set_labels;
using desktop::tray_set_summary;
}  // namespace commands

}  // namespace velun_lib::desktop
