#include "assistant/confinement.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "assistant/platform/platform.hpp"
#include "assistant/volumes/volumes.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;

// Top-level folders of a system volume that hold the system itself.
constexpr std::array<std::string_view, 11> kSystemTopLevel = {
    "usr", "bin", "opt", "etc", "var", "sbin", "cores", "system", "private", "library", "applications"};
// Top-level folders of "/" that the assistant never enters.
constexpr std::array<std::string_view, 8> kRootTopLevel = {"usr", "bin", "opt", "etc", "var", "sbin", "cores",
                                                           "private"};
// Names refused at any depth.
constexpr std::array<std::string_view, 3> kAnywhere = {"system", "library", "applications"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string code(const char* text) { return text; }

// The components of a path as they are written: "/" and the names, empty
// parts dropped.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The path made of the first count components.
std::filesystem::path prefix(const std::vector<std::string>& parts, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (!text.empty() && !text.ends_with('/')) text += '/';
    text += parts[i];
  }
  return text;
}

bool has_dot_part(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('/', at), text.size());
    const std::string_view piece = text.substr(at, end - at);
    if (piece == "." || piece == "..") return true;
    at = end + 1;
  }
  return false;
}

bool folded_inside(const std::vector<std::string>& inner, const std::vector<std::string>& outer) {
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool same_identity(const std::filesystem::path& a, const std::filesystem::path& b,
                   std::expected<void, std::string>& failed) {
  const auto first = stamp(a);
  if (!first) {
    failed = std::unexpected(first.error());
    return false;
  }
  const auto second = stamp(b);
  if (!second) {
    failed = std::unexpected(second.error());
    return false;
  }
  return first->identity == second->identity;
}

std::expected<std::filesystem::path, std::string> canonical_form(const std::filesystem::path& path) {
  auto found = files::canonical(path);
  if (!found) return std::unexpected(code("file_io"));
  return std::move(*found);
}

// Whether the folder at prefix counts as a package.
std::expected<bool, std::string> package_folder(const std::filesystem::path& path) {
  const auto system = platform::is_package(path);
  if (!system) return std::unexpected(system.error());
  return *system || package_extension(path);
}

// The project test of the folders between c (included) and its ancestor of
// depth stop (excluded).
std::expected<void, std::string> projects_in_the_way(const std::filesystem::path& c, std::size_t stop,
                                                     bool container) {
  const auto parts = components(c.native());
  for (std::size_t count = parts.size(); count > stop; --count) {
    if (!project(prefix(parts, count))) continue;
    if (container || count != parts.size()) return std::unexpected(code("assistant_project_opaque"));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> canonical_home() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(code("assistant_path_denied"));
  return canonical_form(home);
}

// The folded components of the home folder as HOME names it and as its real
// path does (the same list twice when it has no link); none without HOME.
// The real path is looked up again only when HOME changes.
std::vector<std::vector<std::string>> home_forms() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  static std::mutex lock;
  static std::string seen;
  static std::vector<std::vector<std::string>> forms;
  std::lock_guard guard(lock);
  if (seen != home || forms.empty()) {
    seen = home;
    forms = {path_parts(seen)};
    if (auto real = files::canonical(seen)) forms.push_back(path_parts(*real));
  }
  return forms;
}

// Whether path lies in the home folder or is it: the system-folder rules
// never apply there, wherever the home folder lies (/var/home included).
bool in_home(const std::vector<std::string>& parts) {
  const auto forms = home_forms();
  return std::any_of(forms.begin(), forms.end(), [&](const std::vector<std::string>& home) {
    return home.size() >= 2 && folded_inside(parts, home);
  });
}

}  // namespace

std::vector<std::string> path_parts(const std::filesystem::path& path) {
  auto parts = components(path.native());
  for (auto& part : parts) {
    if (part != "/" && part != "." && part != "..") part = platform::path_key(part);
  }
  return parts;
}

std::expected<std::filesystem::path, std::string> expand(std::string_view text) {
  std::filesystem::path result;
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::unexpected(code("assistant_path_denied"));
    result = home;
    if (text.size() > 2) result /= std::string(text.substr(2));
  } else {
    result = std::string(text);
  }
  if (!result.is_absolute()) return std::unexpected(code("assistant_path_denied"));
  // The text as received is checked as well: a "." in the middle of a path
  // leaves no trace in the component list.
  if (has_dot_part(result.native()) || has_dot_part(text)) return std::unexpected(code("assistant_path_denied"));
  return result;
}

bool denied_components(const std::filesystem::path& path) {
  const auto parts = path_parts(path);
  if (!in_home(parts)) {
    // The first folder below every mount point (a volume's mount point
    // among them) must not be a system folder.
    const auto mounts = volumes::mount_snapshot();
    for (const auto& mount : *mounts) {
      if (!volumes::within(std::string_view(path.native()), mount.path)) continue;
      const std::size_t below = volumes::depth(mount.path);
      if (below < parts.size() && listed(kSystemTopLevel, parts[below])) return true;
    }
    if (parts.size() >= 2 && listed(kRootTopLevel, parts[1])) return true;
  }
  return std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
    return part != "/" && (part.starts_with('.') || listed(kAnywhere, part));
  });
}

namespace {

// The component walk, one prefix at a time: the exact refusal for a path
// that the one-lookup form below could not take.
std::expected<std::filesystem::path, std::string> walk_components(const std::filesystem::path& path, bool container) {
  const auto parts = components(path.native());
  for (std::size_t count = 1; count <= parts.size(); ++count) {
    if (parts[count - 1] == "/") continue;
    const auto at = prefix(parts, count);
    const auto found = files::status(at);
    if (!found) return std::unexpected(code("file_io"));
    if (found->kind == files::Kind::link) return std::unexpected(code("assistant_path_denied"));
    if (found->kind != files::Kind::folder) continue;
    // The folder's status was just read, so the package question cannot
    // fail here: no file system here marks packages, the extension decides.
    if (package_extension(at) && (container || count != parts.size()))
      return std::unexpected(code("assistant_path_denied"));
  }
  auto real = canonical_form(path);
  if (!real) return real;
  if (denied_components(*real)) return std::unexpected(code("assistant_path_denied"));
  return real;
}

// The same walk in one lookup that refuses any link: every component but
// the last is then a folder, and the path, free of links, "." and "..", is
// its own canonical form (with the same components, so the denied test
// need not run again). Nothing when the path needs the component walk.
std::optional<std::expected<std::filesystem::path, std::string>> walk_at_once(const std::filesystem::path& path,
                                                                               bool container) {
  const auto parts = components(path.native());
  if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p == "." || p == ".."; }))
    return std::nullopt;
  const auto found = files::status_without_links(path);
  if (!found) return std::nullopt;
  for (std::size_t count = 2; count <= parts.size(); ++count) {
    const bool folder = count < parts.size() || found->kind == files::Kind::folder;
    if (folder && package_extension(parts[count - 1]) && (container || count != parts.size()))
      return std::unexpected(code("assistant_path_denied"));
  }
  return prefix(parts, parts.size());
}

}  // namespace

std::expected<std::filesystem::path, std::string> inspect_path(const std::filesystem::path& path, bool container) {
  if (denied_components(path)) return std::unexpected(code("assistant_path_denied"));
  if (auto quick = walk_at_once(path, container)) return std::move(*quick);
  return walk_components(path, container);
}

std::expected<std::filesystem::path, std::string> resolve(std::span<const std::filesystem::path> roots,
                                                          std::string_view text, bool container) {
  const auto expanded = expand(text);
  if (!expanded) return expanded;
  if (!volumes::local_path(*expanded)) return std::unexpected(code("assistant_network_grant_denied"));
  const auto c = inspect_path(*expanded, container);
  if (!c) return c;
  const auto c_parts = path_parts(*c);
  for (const auto& root : roots) {
    const auto root_parts = path_parts(root);
    if (root_parts.size() < 2) continue;
    if (!folded_inside(c_parts, root_parts)) continue;
    const auto checked = inspect_path(root, true);
    if (!checked) return checked;
    if (components(checked->native()) != components(root.native())) continue;
    // The ancestor of c that the root's folded name stands for.
    const auto ancestor = prefix(components(c->native()), root_parts.size());
    std::expected<void, std::string> failed;
    const bool same = same_identity(ancestor, root, failed);
    if (!failed) return std::unexpected(failed.error());
    if (!same) continue;
    const auto local = platform::resource_bool(*c, platform::Resource::volume_is_local);
    if (!local) return std::unexpected(local.error());
    if (!*local) return std::unexpected(code("assistant_network_grant_denied"));
    if (volumes::volume_path(*c)) {
      const auto boot = platform::is_boot_volume(*c);
      if (!boot) return std::unexpected(boot.error());
      if (*boot) return std::unexpected(code("assistant_path_denied"));
    }
    if (auto clear = projects_in_the_way(*c, root_parts.size(), container); !clear)
      return std::unexpected(clear.error());
    return c;
  }
  return std::unexpected(code("assistant_path_denied"));
}

bool package_extension(const std::filesystem::path& path) { return platform::has_package_extension(path); }

std::expected<bool, std::string> bundle(const std::filesystem::path& path) {
  const auto found = files::status_following(path);
  if (!found || found->kind != files::Kind::folder) return false;
  return package_folder(path);
}

bool metadata_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == ".." || name.starts_with('.')) return false;
  if (name.find_first_of("/:\\") != std::string_view::npos) return false;
  while (!name.empty()) {
    const auto character = velun_platform::text::first_character(name);
    if (!character.value) return false;
    const char32_t c = *character.value;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    name.remove_prefix(character.length);
  }
  return true;
}

bool safe_name(std::string_view name) {
  if (!metadata_name(name)) return false;
  while (!name.empty()) {
    const auto character = velun_platform::text::first_character(name);
    const char32_t c = *character.value;
    if (c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
      return false;
    name.remove_prefix(character.length);
  }
  return true;
}

bool grant_allowed(const std::filesystem::path& path, const std::filesystem::path& home) {
  return grant_allowed(path, home, *volumes::mount_snapshot());
}

bool grant_allowed(const std::filesystem::path& path, const std::filesystem::path& home,
                   std::span<const volumes::Volume> mounts) {
  const auto parts = path_parts(path);
  if (denied_components(path)) return false;
  const auto home_parts = path_parts(home);
  // Inside the home folder only the denied locations count, wherever the
  // home folder lies.
  if (home_parts.size() >= 2 && folded_inside(parts, home_parts)) return parts.size() > home_parts.size();
  if (parts.size() >= 2 && listed(kSystemTopLevel, parts[1])) return false;
  return volumes::volume_path(path, mounts);
}

std::expected<std::filesystem::path, std::string> validate_grant(std::string_view text) {
  const auto expanded = expand(text);
  if (!expanded) return expanded;
  const auto home = canonical_home();
  if (!home) return home;
  if (!grant_allowed(*expanded, *home)) return std::unexpected(code("assistant_grant_denied"));
  const auto c = inspect_path(*expanded, true);
  if (!c) return c;
  const auto kind = files::status_following(*c);
  if (!kind || kind->kind != files::Kind::folder) return std::unexpected(code("assistant_grant_denied"));
  if (!grant_allowed(*c, *home)) return std::unexpected(code("assistant_grant_denied"));
  const bool on_volume = volumes::volume_path(*c);
  const auto parts = components(c->native());
  if (!on_volume) {
    // The folder the home folder's folded name leads to must be the home
    // folder itself.
    const auto home_parts = path_parts(*home);
    if (!folded_inside(path_parts(*c), home_parts)) return std::unexpected(code("assistant_grant_denied"));
    std::expected<void, std::string> failed;
    const bool same = same_identity(prefix(parts, home_parts.size()), *home, failed);
    if (!failed) return std::unexpected(failed.error());
    if (!same) return std::unexpected(code("assistant_grant_denied"));
  }
  const auto home_components = components(home->native());
  for (std::size_t count = parts.size() - 1; count >= 1; --count) {
    const auto parent = prefix(parts, count);
    if (components(parent.native()) == home_components) break;
    if (project(parent)) return std::unexpected(code("assistant_project_opaque"));
  }
  const auto local = platform::resource_bool(*c, platform::Resource::volume_is_local);
  if (!local) return std::unexpected(local.error());
  bool boot = false;
  if (on_volume && *local) {
    const auto found = platform::is_boot_volume(*c);
    if (!found) return std::unexpected(found.error());
    boot = *found;
  }
  if (auto allowed = grant_volume_allowed(*local, on_volume, boot); !allowed) return std::unexpected(allowed.error());
  return c;
}

std::expected<void, std::string> grant_volume_allowed(bool local, bool volume_path, bool boot_volume) {
  if (!local) return std::unexpected(code("assistant_network_grant_denied"));
  if (volume_path && boot_volume) return std::unexpected(code("assistant_path_denied"));
  return {};
}

}  // namespace velun_lib::assistant
