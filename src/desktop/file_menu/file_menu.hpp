#pragma once
// The File and View menus: their command tables, the page's wishes for each
// entry (kept across every rebuild of the menu bar), the builder of the two
// submenus, the command desktop_set_file_menu and the dispatcher that hands
// a chosen entry back to the page as "desktop://file-command".
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/menu.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::desktop::file_menu {

// The texts of the File and View menus, in the page's language; a missing
// text is empty.
struct FileMenuLabels {
  std::string title, view, askAi, newConversation, newFolder, uploadFiles, uploadFolder, open, download, share,
      versionHistory, uploadNewerVersion, rename, describe, properties, move, protect, unprotect, trash, restore,
      emptyTrash, search, refresh, back, forward, parent;
};

// One row of a command table: a command with its label and accelerator, or
// a separator (no id).
struct CommandRow {
  std::string_view id;
  std::string_view accelerator;
  std::string FileMenuLabels::*label = nullptr;

  bool separator() const { return id.empty(); }
};

inline constexpr CommandRow separator_row{};

inline constexpr std::array<CommandRow, 25> FILE_COMMANDS = {{
    {"askAI", "CmdOrCtrl+K", &FileMenuLabels::askAi},
    {"newConversation", "CmdOrCtrl+Shift+O", &FileMenuLabels::newConversation},
    separator_row,
    {"newFolder", "CmdOrCtrl+Shift+N", &FileMenuLabels::newFolder},
    {"upload", "CmdOrCtrl+U", &FileMenuLabels::uploadFiles},
    {"uploadFolder", "CmdOrCtrl+Shift+U", &FileMenuLabels::uploadFolder},
    separator_row,
    {"open", "CmdOrCtrl+O", &FileMenuLabels::open},
    {"download", "", &FileMenuLabels::download},
    {"share", "", &FileMenuLabels::share},
    {"versionHistory", "", &FileMenuLabels::versionHistory},
    {"uploadNewerVersion", "", &FileMenuLabels::uploadNewerVersion},
    separator_row,
    {"rename", "F2", &FileMenuLabels::rename},
    {"describe", "CmdOrCtrl+I", &FileMenuLabels::describe},
    {"properties", "", &FileMenuLabels::properties},
    {"move", "CmdOrCtrl+Shift+M", &FileMenuLabels::move},
    {"protect", "", &FileMenuLabels::protect},
    separator_row,
    {"trash", "CmdOrCtrl+Backspace", &FileMenuLabels::trash},
    {"restore", "", &FileMenuLabels::restore},
    separator_row,
    {"emptyTrash", "", &FileMenuLabels::emptyTrash},
    separator_row,
    {"search", "CmdOrCtrl+F", &FileMenuLabels::search},
}};

inline constexpr std::array<CommandRow, 5> VIEW_COMMANDS = {{
    {"refresh", "CmdOrCtrl+R", &FileMenuLabels::refresh},
    separator_row,
    {"back", "CmdOrCtrl+[", &FileMenuLabels::back},
    {"forward", "CmdOrCtrl+]", &FileMenuLabels::forward},
    {"parent", "CmdOrCtrl+Up", &FileMenuLabels::parent},
}};

// The prefix of every File and View entry's menu item id.
inline constexpr std::string_view item_prefix = "file:";

// Whether id is a command of FILE_COMMANDS or VIEW_COMMANDS.
bool is_known_command(std::string_view id);

// The page's wish for one entry.
struct ItemState {
  std::string id;
  bool enabled = false;
  std::optional<std::string> text;  // absent or null: the text stays
};

// An entry of the installed menu bar.
struct Entry {
  std::string command;
  std::shared_ptr<velun_shell::MenuItem> item;
};

// Managed state: the page's wishes by command id, and the entries of the
// menu bar installed now (File rows first, in table order). The two locks
// are never held together.
class FileMenu {
 public:
  velun_shell::PoisonLock<std::map<std::string, ItemState>> states;
  velun_shell::PoisonLock<std::vector<Entry>> entries;
};

// Readers. Objects: unknown keys are ignored, a value of the wrong type is
// an error; FileMenuLabels also reads an array of at most 26 texts in
// member order, ItemState an array [id, enabled] or [id, enabled, text].
std::expected<FileMenuLabels, std::string> read_file_menu_labels(const nlohmann::json& json);
std::expected<ItemState, std::string> read_item_state(const nlohmann::json& json);
std::expected<std::vector<ItemState>, std::string> read_item_states(const nlohmann::json& json);

// One submenu from a command table; its entries are appended to collected.
// states: a snapshot of FileMenu::states.
velun_shell::Submenu build(const FileMenuLabels& labels, std::span<const CommandRow> table, std::string title,
                           std::vector<Entry>& collected, const std::map<std::string, ItemState>& states);

// The File and the View submenu; records their entries in FileMenu.
std::array<velun_shell::Submenu, 2> submenus(velun_shell::AppHandle& app, const FileMenuLabels& labels);

// A chosen menu item: a File or View entry is emitted to the page as
// "desktop://file-command"; every other id is ignored.
void dispatch(velun_shell::AppHandle& app, std::string_view id);

// Stores the page's wishes and applies them to the installed entries.
std::expected<void, std::string> desktop_set_file_menu(FileMenu& menu, const std::vector<ItemState>& items);

namespace commands {
using file_menu::desktop_set_file_menu;
}  // namespace commands

}  // namespace velun_lib::desktop::file_menu
