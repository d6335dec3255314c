#include "desktop/desktop.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

#include "desktop/platform/platform.hpp"
#include "events/events.hpp"

namespace velun_lib::desktop {
namespace {

using nlohmann::json;
using velun_shell::MenuItem;

const std::string desktop_failed = "desktop_failed";

constexpr std::array<std::pair<std::string_view, std::string MenuLabels::*>, 14> menu_keys = {{
    {"assistant", &MenuLabels::assistant},
    {"hide", &MenuLabels::hide},
    {"hideOthers", &MenuLabels::hideOthers},
    {"showAll", &MenuLabels::showAll},
    {"edit", &MenuLabels::edit},
    {"undo", &MenuLabels::undo},
    {"redo", &MenuLabels::redo},
    {"cut", &MenuLabels::cut},
    {"copy", &MenuLabels::copy},
    {"paste", &MenuLabels::paste},
    {"selectAll", &MenuLabels::selectAll},
    {"window", &MenuLabels::window},
    {"minimize", &MenuLabels::minimize},
    {"closeWindow", &MenuLabels::closeWindow},
}};

constexpr std::array<std::pair<std::string_view, std::string Labels::*>, 6> tray_keys = {{
    {"assistant", &Labels::assistant},
    {"uploadFiles", &Labels::uploadFiles},
    {"uploadFolder", &Labels::uploadFolder},
    {"idle", &Labels::idle},
    {"open", &Labels::open},
    {"quit", &Labels::quit},
}};

// Reads the texts of keys from an object or, in key order, from an array;
// a missing text is an error.
template <class Record, std::size_t N>
std::expected<void, std::string> read_texts(
    const json& value, const std::array<std::pair<std::string_view, std::string Record::*>, N>& keys, Record& record) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto& [key, member] = keys[i];
    const json* text = nullptr;
    if (value.is_array()) {
      if (i < value.size()) text = &value[i];
    } else if (auto it = value.find(std::string(key)); it != value.end()) {
      text = &*it;
    }
    if (!text) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!text->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string");
    record.*member = text->get<std::string>();
  }
  return {};
}

std::unexpected<std::string> too_long(const json& value, const char* name) {
  return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct " + name);
}

std::shared_ptr<MenuItem> tray_item(std::size_t index) {
  const bool enabled = index == ShowMain || index == QuitVelun || index == Assistant;
  return MenuItem::normal(std::string(tray_item_ids[index]), {}, enabled);
}

}  // namespace

std::expected<MenuLabels, std::string> read_menu_labels(const json& value) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected(std::string("invalid type, expected struct MenuLabels"));
  if (value.is_array() && value.size() > menu_keys.size() + 1) return too_long(value, "MenuLabels");
  MenuLabels labels;
  if (auto read = read_texts(value, menu_keys, labels); !read) return std::unexpected(read.error());
  const json* file = nullptr;
  if (value.is_array()) {
    if (value.size() > menu_keys.size()) file = &value[menu_keys.size()];
  } else if (auto it = value.find("file"); it != value.end()) {
    file = &*it;
  }
  if (file && !file->is_null()) {
    auto read = file_menu::read_file_menu_labels(*file);
    if (!read) return std::unexpected(read.error());
    labels.file = std::move(*read);
  }
  return labels;
}

std::expected<Labels, std::string> read_labels(const json& value) {
  if (!value.is_object() && !value.is_array())
    return std::unexpected(std::string("invalid type, expected struct Labels"));
  if (value.is_array() && value.size() != tray_keys.size() + 1) return too_long(value, "Labels");
  Labels labels;
  if (auto read = read_texts(value, tray_keys, labels); !read) return std::unexpected(read.error());
  const json* menu = nullptr;
  if (value.is_array()) {
    menu = &value[tray_keys.size()];
  } else if (auto it = value.find("menu"); it != value.end()) {
    menu = &*it;
  }
  if (!menu) return std::unexpected(std::string("missing field `menu`"));
  auto read = read_menu_labels(*menu);
  if (!read) return std::unexpected(read.error());
  labels.menu = std::move(*read);
  return labels;
}

Desktop::Desktop(std::string main_window, std::array<std::shared_ptr<MenuItem>, 6> items,
                 std::vector<std::shared_ptr<MenuItem>> menu)
    : main_window(std::move(main_window)), items(std::move(items)), menu(std::move(menu)) {}

std::expected<void, std::string> Desktop::set_label(std::size_t index, std::string text) {
  if (index >= items.size()) {
    std::fputs("[WARN] Obsługa pulpitu Velun: no tray item has this index\n", stderr);
    std::abort();  // a programming error: the indexes are fixed
  }
  return items[index]->set_text(std::move(text));
}

std::string TrayReply::to_json() const {
  return nlohmann::ordered_json{{"supported", supported}, {"enabled", enabled}}.dump();
}

std::expected<void, std::string> setup(velun_shell::AppHandle& app, std::string_view main_window) {
  app.states().manage(std::make_shared<file_menu::FileMenu>());
  std::array<std::shared_ptr<MenuItem>, 6> items;
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = tray_item(i);
  std::vector<std::shared_ptr<MenuItem>> menu = {items[QuickFiles],     items[QuickFolder], items[Assistant],
                                                 items[TransferStatus], items[ShowMain],    MenuItem::separator(),
                                                 items[QuitVelun]};
  if (auto installed = install_menu(app, main_window, MenuLabels{}, ""); !installed) return installed;
  app.states().manage(std::make_shared<Desktop>(std::string(main_window), std::move(items), std::move(menu)));
  app.on_menu_event([](velun_shell::AppHandle& handle, const std::string& id) { on_menu_event(handle, id); });
  return {};
}

void on_menu_event(velun_shell::AppHandle& app, std::string_view id) {
  if (id == "app-quit" || id == "quit-velun") {
    app.exit(0);
  } else if (id == "assistant") {
    emit_action(app, "assistant");
  } else if (id == "quick-files") {
    emit_action(app, "files");
  } else if (id == "quick-folder") {
    emit_action(app, "folder");
  } else if (id == "show-main") {
    auto desktop = app.states().state<Desktop>();
    if (!desktop) return;
    if (auto shown = show_main(app, desktop->main_window); !shown) {
      std::fprintf(stderr, "[WARN] Obsługa pulpitu Velun: %s\n", shown.error().c_str());
    }
  } else {
    file_menu::dispatch(app, id);
  }
}

std::expected<void, std::string> tray_set_labels(velun_shell::AppHandle& app, Desktop& desktop, const Labels& labels) {
  const std::array<const std::string*, 6> texts = {&labels.uploadFiles, &labels.uploadFolder, &labels.idle,
                                                   &labels.open,        &labels.quit,         &labels.assistant};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!desktop.set_label(i, *texts[i])) return std::unexpected(desktop_failed);
  }
  if (!install_menu(app, desktop.main_window, labels.menu, labels.quit)) {
    return std::unexpected(desktop_failed);
  }
  // A change of language keeps a running status instead of the idle text.
  auto summary = desktop.summary.lock();
  if (!summary) return std::unexpected(desktop_failed);
  if (**summary && !desktop.items[TransferStatus]->set_text(***summary)) return std::unexpected(desktop_failed);
  return {};
}

std::optional<std::string> summary_title(std::optional<std::uint8_t> percent, bool active) {
  if (!percent || !active) return std::nullopt;
  const unsigned shown = *percent > 100 ? 100U : *percent;
  return std::to_string(shown) + "%";
}

std::expected<void, std::string> tray_set_summary(Desktop& desktop, const std::string& status,
                                                  std::optional<std::uint8_t> percent, bool active) {
  if (!desktop.items[TransferStatus]->set_text(status)) return std::unexpected(desktop_failed);
  auto tray = desktop.tray.lock();
  if (!tray) return std::unexpected(desktop_failed);
  if (**tray && !(**tray)->set_title(summary_title(percent, active))) return std::unexpected(desktop_failed);
  auto summary = desktop.summary.lock();
  if (!summary) return std::unexpected(desktop_failed);
  **summary = active ? std::optional<std::string>(status) : std::nullopt;
  return {};
}

std::expected<TrayReply, std::string> desktop_set_tray(velun_shell::AppHandle& app, Desktop& desktop, bool enabled) {
  auto tray = desktop.tray.lock();
  if (!tray) return std::unexpected(desktop_failed);
  if (enabled && !**tray) {
    auto created = platform::create(app, desktop.menu);
    if (!created) {
      std::fprintf(stderr, "[WARN] Nie udało się utworzyć ikony paska menu: %s\n", created.error().c_str());
      desktop.tray_enabled.store(false, std::memory_order_release);
      return TrayReply{false, false};
    }
    **tray = std::move(*created);
  }
  if (**tray && !(**tray)->set_visible(enabled)) return std::unexpected(desktop_failed);
  desktop.tray_enabled.store(enabled, std::memory_order_release);
  return TrayReply{true, enabled};
}

std::expected<void, std::string> desktop_ready(Desktop& desktop) {
  for (std::size_t index : {QuickFiles, QuickFolder}) {
    if (!desktop.items[index]->set_enabled(true)) return std::unexpected(desktop_failed);
  }
  return {};
}

std::expected<void, std::string> desktop_show(velun_shell::AppHandle& app, Desktop& desktop) {
  if (!show_main(app, desktop.main_window)) return std::unexpected(desktop_failed);
  return {};
}

std::expected<void, std::string> show_main(velun_shell::AppHandle& app, std::string_view main_window) {
  auto window = app.window(std::string(main_window));
  if (!window) return {};
  // Presenting the window also brings it back from the minimised state.
  if (auto shown = window->show(); !shown) return shown;
  window->focus();
  return {};
}

void emit_action(velun_shell::AppHandle& app, std::string_view action) {
  if (!app.emit(events::desktop_action, json(std::string(action)).dump())) {
    std::fputs("[WARN] Obsługa pulpitu Velun: the event \"desktop://action\" could not be sent\n", stderr);
  }
}

void on_window_event(velun_shell::AppHandle& app, velun_shell::Window& window, velun_shell::WindowEvent& event,
                     std::string_view main_window) {
  if (window.label() != main_window || event.kind != velun_shell::WindowEvent::Kind::CloseRequested) return;
  event.prevent_close();
  auto desktop = app.states().state<Desktop>();
  if (desktop && desktop->tray_enabled.load(std::memory_order_acquire)) {
    window.hide();
  } else {
    app.exit(0);
  }
}

}  // namespace velun_lib::desktop
