#include "desktop/file_menu/file_menu.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ranges>

namespace velun_lib::desktop::file_menu {
namespace {

using nlohmann::json;

// The members of FileMenuLabels in their order, with their keys.
constexpr std::array<std::pair<std::string_view, std::string FileMenuLabels::*>, 26> label_keys = {{
    {"title", &FileMenuLabels::title},
    {"view", &FileMenuLabels::view},
    {"askAi", &FileMenuLabels::askAi},
    {"newConversation", &FileMenuLabels::newConversation},
    {"newFolder", &FileMenuLabels::newFolder},
    {"uploadFiles", &FileMenuLabels::uploadFiles},
    {"uploadFolder", &FileMenuLabels::uploadFolder},
    {"open", &FileMenuLabels::open},
    {"download", &FileMenuLabels::download},
    {"share", &FileMenuLabels::share},
    {"versionHistory", &FileMenuLabels::versionHistory},
    {"uploadNewerVersion", &FileMenuLabels::uploadNewerVersion},
    {"rename", &FileMenuLabels::rename},
    {"describe", &FileMenuLabels::describe},
    {"properties", &FileMenuLabels::properties},
    {"move", &FileMenuLabels::move},
    {"protect", &FileMenuLabels::protect},
    {"unprotect", &FileMenuLabels::unprotect},
    {"trash", &FileMenuLabels::trash},
    {"restore", &FileMenuLabels::restore},
    {"emptyTrash", &FileMenuLabels::emptyTrash},
    {"search", &FileMenuLabels::search},
    {"refresh", &FileMenuLabels::refresh},
    {"back", &FileMenuLabels::back},
    {"forward", &FileMenuLabels::forward},
    {"parent", &FileMenuLabels::parent},
}};

std::unexpected<std::string> not_text(std::string_view key) {
  return std::unexpected("invalid type for `" + std::string(key) + "`, expected a string");
}

}  // namespace

bool is_known_command(std::string_view id) {
  const auto named = [&](const CommandRow& row) { return !row.separator() && row.id == id; };
  return std::ranges::any_of(FILE_COMMANDS, named) || std::ranges::any_of(VIEW_COMMANDS, named);
}

std::expected<FileMenuLabels, std::string> read_file_menu_labels(const json& value) {
  FileMenuLabels labels;
  if (value.is_array()) {
    if (value.size() > label_keys.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected at most 26 texts");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!value[i].is_string()) return not_text(label_keys[i].first);
      labels.*label_keys[i].second = value[i].get<std::string>();
    }
    return labels;
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type, expected struct FileMenuLabels"));
  for (const auto& [key, member] : label_keys) {
    auto it = value.find(std::string(key));
    if (it == value.end()) continue;
    if (!it->is_string()) return not_text(key);
    labels.*member = it->get<std::string>();
  }
  return labels;
}

std::expected<ItemState, std::string> read_item_state(const json& value) {
  ItemState state;
  const json* id = nullptr;
  const json* enabled = nullptr;
  const json* text = nullptr;
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected struct ItemState");
    }
    id = &value[0];
    enabled = &value[1];
    if (value.size() == 3) text = &value[2];
  } else if (value.is_object()) {
    auto find = [&](const char* key) -> const json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    id = find("id");
    enabled = find("enabled");
    text = find("text");
    if (!id) return std::unexpected(std::string("missing field `id`"));
    if (!enabled) return std::unexpected(std::string("missing field `enabled`"));
  } else {
    return std::unexpected(std::string("invalid type, expected struct ItemState"));
  }
  if (!id->is_string()) return not_text("id");
  if (!enabled->is_boolean()) return std::unexpected(std::string("invalid type for `enabled`, expected a boolean"));
  state.id = id->get<std::string>();
  state.enabled = enabled->get<bool>();
  if (text && !text->is_null()) {
    if (!text->is_string()) return not_text("text");
    state.text = text->get<std::string>();
  }
  return state;
}

std::expected<std::vector<ItemState>, std::string> read_item_states(const json& value) {
  if (!value.is_array()) return std::unexpected(std::string("invalid type, expected a sequence"));
  std::vector<ItemState> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    auto item = read_item_state(element);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

velun_shell::Submenu build(const FileMenuLabels& labels, std::span<const CommandRow> table, std::string title,
                           std::vector<Entry>& collected, const std::map<std::string, ItemState>& states) {
  velun_shell::Submenu submenu{{}, std::move(title), {}};
  for (const auto& row : table) {
    if (row.separator()) {
      submenu.items.push_back(velun_shell::MenuItem::separator());
      continue;
    }
    const std::string id(row.id);
    auto item = velun_shell::MenuItem::normal(std::string(item_prefix) + id, labels.*row.label, false, row.accelerator);
    if (auto wish = states.find(id); wish != states.end()) {
      (void)item->set_enabled(wish->second.enabled);
      if (wish->second.text) (void)item->set_text(*wish->second.text);
    }
    collected.push_back({id, item});
    submenu.items.push_back(std::move(item));
  }
  return submenu;
}

std::array<velun_shell::Submenu, 2> submenus(velun_shell::AppHandle& app, const FileMenuLabels& labels) {
  auto menu = app.states().state<FileMenu>();
  if (!menu) {
    std::fputs("[WARN] Menu Plik nie zostało przygotowane przed paskiem menu.\n", stderr);
    std::abort();  // the start-up order is broken: a programming error
  }
  std::map<std::string, ItemState> snapshot;
  if (auto states = menu->states.lock()) snapshot = **states;
  std::vector<Entry> collected;
  auto file = build(labels, FILE_COMMANDS, labels.title, collected, snapshot);
  auto view = build(labels, VIEW_COMMANDS, labels.view, collected, snapshot);
  // A poisoned list keeps the old entries: desktop_set_file_menu then
  // cannot reach the new ones until a later rebuild records them.
  if (auto entries = menu->entries.lock()) **entries = std::move(collected);
  return {std::move(file), std::move(view)};
}

void dispatch(velun_shell::AppHandle& app, std::string_view id) {
  if (id.size() < item_prefix.size() || !id.starts_with(item_prefix)) return;
  const std::string_view command = id.substr(item_prefix.size());
  if (!is_known_command(command)) return;
  if (!app.emit("desktop://file-command", json(std::string(command)).dump())) {
    std::fputs("[WARN] Nie udało się przekazać polecenia menu: the event could not be sent\n", stderr);
  }
}

std::expected<void, std::string> desktop_set_file_menu(FileMenu& menu, const std::vector<ItemState>& items) {
  std::vector<const ItemState*> kept;
  {
    auto states = menu.states.lock();
    if (!states) return std::unexpected(std::string("desktop_failed"));
    for (const auto& item : items) {
      if (!is_known_command(item.id)) continue;
      (**states)[item.id] = item;
      kept.push_back(&item);
    }
  }
  auto entries = menu.entries.lock();
  if (!entries) return std::unexpected(std::string("desktop_failed"));
  for (const ItemState* item : kept) {
    for (const auto& entry : **entries) {
      if (entry.command != item->id) continue;
      if (!entry.item->set_enabled(item->enabled)) return std::unexpected(std::string("desktop_failed"));
      if (item->text && !entry.item->set_text(*item->text)) return std::unexpected(std::string("desktop_failed"));
    }
  }
  return {};
}

}  // namespace velun_lib::desktop::file_menu
