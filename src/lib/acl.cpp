#include "lib/acl.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "lib/commands.hpp"

namespace velun_lib::acl {
namespace {

using Manifests = std::map<std::string, Manifest, std::less<>>;

// Label and address patterns: "*" matches any run of characters, "?" one.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const std::string& pattern) { return glob_match(pattern, text); });
}

bool matches(const Grant& grant, const velun_shell::Caller& caller) {
  const bool context = grant.context == Grant::Context::Local
                           ? caller.local
                           : !caller.local && any_match(grant.remote_urls, caller.url);
  if (!context) return false;
  return any_match(grant.windows, caller.window_label) || any_match(grant.webviews, caller.webview_label);
}

bool any_grant_matches(const std::map<std::string, std::vector<Grant>, std::less<>>& table, std::string_view key,
                       const velun_shell::Caller& caller) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  return std::ranges::any_of(it->second, [&](const Grant& grant) { return matches(grant, caller); });
}

void add_command_permissions(Manifest& manifest, std::string_view command) {
  manifest.permissions[permission_name("allow-", command)] = Permission{{std::string(command)}, {}};
  manifest.permissions[permission_name("deny-", command)] = Permission{{}, {std::string(command)}};
}

// A manifest with an "allow-" and a "deny-" permission for each command.
Manifest per_command(std::initializer_list<std::string_view> commands) {
  Manifest manifest;
  for (auto command : commands) add_command_permissions(manifest, command);
  return manifest;
}

Manifest app_manifest_of_commands(std::span<const commands::Command> table) {
  Manifest manifest;
  for (const auto& command : table) add_command_permissions(manifest, command.name);
  for (auto name : commands::permission_only_names()) add_command_permissions(manifest, name);
  return manifest;
}

// The shell's areas and extensions. Each defines its own permissions; the
// program relies only on those that the capability of "main" and the
// window-state capability name.
Manifests shell_manifests() {
  Manifests manifests;
  manifests["clipboard"] = per_command({"read_text", "write_text"});
  manifests["core:app"] = per_command({"version", "name", "identifier", "app_show", "app_hide"});
  manifests["core:event"] = per_command({"listen", "unlisten", "emit", "emit_to"});
  manifests["core:image"] = per_command({"new", "from_bytes", "from_path", "rgba", "size"});
  manifests["core:menu"] = per_command({"new", "append", "prepend", "insert", "remove", "items", "popup",
                                        "set_as_app_menu", "set_as_window_menu", "text", "set_text",
                                        "is_enabled", "set_enabled"});
  manifests["core:path"] = per_command({"resolve_directory", "resolve", "normalize", "join", "dirname",
                                        "extname", "basename", "is_absolute"});
  manifests["core:resources"] = per_command({"close"});
  manifests["core:tray"] = per_command({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                                        "set_tooltip", "set_title", "set_visible"});
  manifests["core:webview"] = per_command({"create_webview", "webview_position", "webview_size",
                                           "set_webview_size", "set_webview_position", "set_webview_focus",
                                           "set_webview_zoom", "webview_close", "print"});
  manifests["core:window"] = per_command({"create", "close", "destroy", "show", "hide", "minimize", "maximize",
                                          "unmaximize", "toggle_maximize", "internal_toggle_maximize",
                                          "start_dragging", "set_title", "set_focus", "is_visible", "is_focused",
                                          "is_maximized", "inner_size", "outer_size", "inner_position",
                                          "outer_position", "set_size", "set_position", "set_min_size", "center"});
  manifests["dialog"] = per_command({"open", "save", "message"});
  // Questions and confirmations are message dialogs with two buttons.
  manifests["dialog"].permissions["allow-ask"] = Permission{{"message"}, {}};
  manifests["dialog"].permissions["allow-confirm"] = Permission{{"message"}, {}};
  manifests["global-shortcut"] =
      per_command({"register", "register_all", "unregister", "unregister_all", "is_registered"});
  manifests["notification"] = per_command({"is_permission_granted", "request_permission", "notify",
                                           "register_action_types", "register_listener", "cancel", "get_active",
                                           "get_pending", "remove_active", "permission_state"});
  manifests["process"] = per_command({"exit", "restart"});
  manifests["updater"] = per_command({"check", "download", "install", "download_and_install"});

  // "core" only gathers the areas' default sets; nothing grants it.
  std::vector<std::string> core_defaults;
  for (const auto& [key, manifest] : manifests) {
    if (key.starts_with("core:")) core_defaults.push_back(key + ":default");
  }
  manifests["core"].default_set = std::move(core_defaults);
  return manifests;
}

// The extension commands the page uses, by their permissions: the twelve
// of its design, and the clipboard, which the page's own clipboard object
// reaches through the shell.
constexpr std::string_view main_extension_permissions[] = {
    "clipboard:allow-read-text",  "clipboard:allow-write-text",
    "dialog:allow-message",       "dialog:allow-ask",          "dialog:allow-open",
    "core:event:allow-listen",    "core:event:allow-unlisten", "process:allow-restart",
    "core:resources:allow-close", "updater:allow-check",       "updater:allow-download",
    "updater:allow-install",      "updater:allow-download-and-install",
    "core:webview:allow-print",   "core:window:allow-start-dragging",
};

Capability main_capability(std::span<const commands::Command> table) {
  Capability capability;
  capability.identifier = "main-window";
  capability.windows = {"main"};
  for (const auto& command : table) capability.permissions.push_back(permission_name("allow-", command.name));
  for (auto permission : main_extension_permissions) capability.permissions.emplace_back(permission);
  return capability;
}

// "core:event:allow-emit-to" -> ("core:event", "allow-emit-to"); a name
// without a manifest is the program's own.
std::pair<std::string_view, std::string_view> split_permission(std::string_view identifier) {
  const auto colon = identifier.rfind(':');
  if (colon == std::string_view::npos) return {app_manifest, identifier};
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

}  // namespace

std::string command_key(std::string_view manifest, std::string_view command) {
  if (manifest == app_manifest) return std::string(command);
  std::string_view area = manifest;
  if (area.starts_with("core:")) area.remove_prefix(5);
  return "plugin:" + std::string(area) + "|" + std::string(command);
}

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

Tables::Tables(std::map<std::string, Manifest, std::less<>> manifests) : manifests_(std::move(manifests)) {}

bool Tables::allowed(const std::string& key, const velun_shell::Caller& caller) const {
  std::lock_guard lock(mutex_);
  if (any_grant_matches(denied_, key, caller)) return false;
  return any_grant_matches(allowed_, key, caller);
}

bool Tables::add_capability(const std::string& identifier, const std::vector<std::string>& windows,
                            const std::vector<std::string>& permissions) {
  Capability capability;
  capability.identifier = identifier;
  capability.windows = windows;
  capability.permissions = permissions;
  return add(capability).has_value();
}

std::expected<void, std::string> Tables::add(const Capability& capability) {
  std::lock_guard lock(mutex_);
  if (std::ranges::find(capabilities_, capability.identifier) != capabilities_.end()) {
    return std::unexpected("capability " + capability.identifier + " already exists");
  }
  // Resolve every permission before changing anything, so that a refused
  // capability leaves the tables as they were.
  std::vector<std::pair<std::string_view, const Permission*>> resolved;
  for (const auto& identifier : capability.permissions) {
    const auto [manifest_key, name] = split_permission(identifier);
    auto manifest = manifests_.find(manifest_key);
    if (manifest == manifests_.end()) return std::unexpected("permission " + identifier + " not found");
    auto permission = manifest->second.permissions.find(name);
    if (permission == manifest->second.permissions.end()) {
      return std::unexpected("permission " + identifier + " not found");
    }
    resolved.emplace_back(manifest->first, &permission->second);
  }
  const Grant grant{capability.context, capability.remote_urls, capability.windows, capability.webviews, {}};
  for (const auto& [manifest_key, permission] : resolved) {
    for (const auto& command : permission->allow) allowed_[command_key(manifest_key, command)].push_back(grant);
    for (const auto& command : permission->deny) denied_[command_key(manifest_key, command)].push_back(grant);
  }
  capabilities_.push_back(capability.identifier);
  return {};
}

std::size_t Tables::grant_count(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = allowed_.find(key);
  return it == allowed_.end() ? 0 : it->second.size();
}

std::size_t Tables::denied_count(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = denied_.find(key);
  return it == denied_.end() ? 0 : it->second.size();
}

std::vector<std::string> Tables::allowed_keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : allowed_) keys.push_back(key);
  return keys;
}

std::optional<Manifest> Tables::manifest(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = manifests_.find(key);
  if (it == manifests_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Tables::manifest_keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests_) keys.push_back(key);
  return keys;
}

std::unique_ptr<Tables> build_tables() { return build_tables(commands::all()); }

std::unique_ptr<Tables> build_tables(std::span<const commands::Command> table) {
  Manifests manifests = shell_manifests();
  manifests[std::string(app_manifest)] = app_manifest_of_commands(table);
  auto tables = std::make_unique<Tables>(std::move(manifests));
  // The capability is built from the same command list as the manifest, so
  // resolving it does not fail; if it ever did, the tables would grant
  // nothing and every call would be refused.
  (void)tables->add(main_capability(table));
  return tables;
}

std::unique_ptr<velun_shell::Acl> build_permission_tables() { return build_tables(); }

}  // namespace velun_lib::acl
