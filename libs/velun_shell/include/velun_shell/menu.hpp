#pragma once
// Menus of the application: items with an id, a text, an enabled state and
// an optional accelerator, the shell's standard items and separators,
// grouped into submenus; the menu bar above a window's page, the status
// icon's menu, and the status icon itself.
//
// An item is a model: changing its text or enabled state reaches every place
// where the item is shown. Items may be made and changed without a display
// (nothing is shown until a menu bar or a status icon uses them); once
// shown, they are changed on the main thread only.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velun_shell {

class AppHandle;

// Items whose action the shell performs. Hide minimises the window the bar
// belongs to; HideOthers and ShowAll have no counterpart on this desktop and
// are not shown; the editing items run the web view's editing commands;
// Minimize minimises the window; CloseWindow asks to close it (the window
// event hook sees the close request).
enum class StandardItem { Hide, HideOthers, ShowAll, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, CloseWindow };

// A parsed accelerator: "CmdOrCtrl+Shift+N", "Cmd+Q", "F2", "CmdOrCtrl+Up",
// "CmdOrCtrl+[". The command key of other platforms is the Ctrl key here.
struct Accelerator {
  bool primary = false;  // Ctrl
  bool shift = false;
  bool alt = false;
  std::string key;  // the toolkit's key name: "n", "F2", "Up", "bracketleft", "BackSpace"

  bool operator==(const Accelerator&) const = default;
};

// The accelerator that text names, or nothing when it does not parse.
std::optional<Accelerator> parse_accelerator(std::string_view text);

class MenuItem {
 public:
  enum class Kind { Normal, Standard, Separator };

  // A place where the item is shown; told after every change.
  class View {
   public:
    virtual ~View() = default;
    virtual void changed(const MenuItem& item) = 0;
  };

  // A normal item; an accelerator text that does not parse leaves the item
  // without one.
  static std::shared_ptr<MenuItem> normal(std::string id, std::string text, bool enabled,
                                          std::string_view accelerator = {});
  static std::shared_ptr<MenuItem> standard(StandardItem role, std::string text);
  static std::shared_ptr<MenuItem> separator();

  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  StandardItem role() const { return role_; }
  const std::optional<Accelerator>& accelerator() const { return accelerator_; }
  std::string text() const;
  bool enabled() const;

  // The error is the shell's text when the change cannot be shown.
  std::expected<void, std::string> set_text(std::string text);
  std::expected<void, std::string> set_enabled(bool enabled);

  // Adds a place that shows the item; it is dropped once it expires.
  void attach(std::weak_ptr<View> view);

  MenuItem(Kind kind, std::string id, StandardItem role, std::string text, bool enabled,
           std::optional<Accelerator> accelerator);

 private:
  void notify();

  const Kind kind_;
  const std::string id_;
  const StandardItem role_;
  const std::optional<Accelerator> accelerator_;
  mutable std::mutex mutex_;
  std::string text_;
  bool enabled_;
  std::vector<std::weak_ptr<View>> views_;
};

struct Submenu {
  std::string id;  // may be empty
  std::string title;
  std::vector<std::shared_ptr<MenuItem>> items;
};

// The submenus of a menu bar, left to right.
using MenuBar = std::vector<Submenu>;

// Receives the id of every normal item chosen in any menu of the
// application; runs on the main thread.
using MenuEventHandler = std::function<void(AppHandle& app, const std::string& id)>;

// What a status icon is made of.
struct TrayConfig {
  std::string id;
  // The icon: square, 4 bytes (RGBA) per pixel; written once as a PNG file
  // into icon_folder under icon_name (a name ending "-symbolic" lets hosts
  // that recolour symbolic icons tint it).
  std::span<const unsigned char> icon_rgba;
  int icon_size = 0;
  std::filesystem::path icon_folder;
  std::string icon_name;
  std::vector<std::shared_ptr<MenuItem>> menu;
};

// A status icon (a StatusNotifier item); main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  // Shown next to the icon; nothing removes it.
  virtual std::expected<void, std::string> set_title(std::optional<std::string> title) = 0;
  virtual std::expected<void, std::string> set_visible(bool visible) = 0;
};

}  // namespace velun_shell
