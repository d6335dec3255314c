#include "transfer/download_folders.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "transfer/commit.hpp"

namespace velun_lib::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t max_candidates = 100'000;

// Kept equal to ui/src/kit/executableExtensions.json (a test compares them).
constexpr std::array<std::string_view, 55> executable_extensions = {
    "app",     "command",  "tool",     "sh",          "bash",     "zsh",      "csh",     "ksh",
    "fish",    "terminal", "pkg",      "mpkg",        "dmg",      "iso",      "scpt",    "scptd",
    "applescript", "workflow", "action", "shortcut",  "jar",      "py",       "pl",      "rb",
    "php",     "js",       "mjs",      "exe",         "msi",      "bat",      "cmd",     "ps1",
    "vbs",     "webloc",   "inetloc",  "fileloc",     "url",      "mobileconfig", "prefpane", "kext",
    "plugin",  "bundle",   "osax",     "saver",       "dylib",    "so",       "bin",     "run",
    "desktop", "appimage", "deb",      "rpm",         "flatpakref", "flatpakrepo", "snap"};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

bool all_safe(std::string_view name, const std::vector<std::vector<std::string>>& folders) {
  if (!safe_name(name)) return false;
  for (const auto& list : folders)
    for (const auto& part : list)
      if (!safe_name(part)) return false;
  return true;
}

std::expected<std::string, std::string> create_top(const fs::path& downloads, std::string_view name) {
  for (std::uint32_t i = 1; i <= max_candidates; ++i) {
    auto candidate = publish::file_name(name, i);
    if (!candidate) return std::unexpected(candidate.error());
    if (::mkdir((downloads / *candidate).c_str(), 0777) == 0) return *candidate;
    if (errno != EEXIST) return std::unexpected("file_io");
  }
  return std::unexpected("file_name_unavailable");
}

std::expected<std::string, std::string> file_uri(const fs::path& path) {
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return std::unexpected("download_action_failed");
  return std::string(uri.get());
}

class DesktopLauncher final : public Launcher {
 public:
  bool open_uri(const std::string& uri) override {
    GError* error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    std::unique_ptr<GError, GErrorFree> owned(error);
    return opened;
  }

  bool show_item(const std::string& uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    std::unique_ptr<GError, GErrorFree> owned(error);
    if (!bus) return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    GError* call_error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &call_error);
    std::unique_ptr<GError, GErrorFree> call_owned(call_error);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
};

}  // namespace

std::expected<fs::path, std::string> downloads_directory() {
  if (const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); special && *special)
    return fs::path(special);
  const gchar* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected("download_dir_missing");
  return fs::path(home) / "Downloads";
}

std::expected<fs::path, std::string> existing_download_directory(const fs::path& root,
                                                                 const std::vector<std::string>& names) {
  fs::path path = root;
  for (const auto& name : names) {
    if (!safe_name(name)) return std::unexpected("invalid_file_name");
    path /= name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected("file_io");
    if (!S_ISDIR(status.st_mode)) return std::unexpected("invalid_download_destination");
  }
  return path;
}

std::expected<std::string, std::string> create_download_tree_in(const fs::path& downloads, std::string_view name,
                                                                std::vector<std::vector<std::string>> folders) {
  if (!all_safe(name, folders)) return std::unexpected("invalid_file_name");
  auto top = create_top(downloads, name);
  if (!top) return top;
  // Lexicographic order of the lists puts every parent before its children.
  std::sort(folders.begin(), folders.end());
  const fs::path top_path = downloads / *top;
  for (const auto& list : folders) {
    if (list.empty()) continue;
    auto parent = existing_download_directory(top_path, {list.begin(), list.end() - 1});
    if (!parent) return std::unexpected(parent.error());
    if (::mkdir((*parent / list.back()).c_str(), 0777) != 0) return std::unexpected("download_tree_conflict");
  }
  return top;
}

std::expected<std::string, std::string> create_download_tree(std::string_view name,
                                                             std::vector<std::vector<std::string>> folders) {
  auto downloads = downloads_directory();
  if (!downloads) return std::unexpected(downloads.error());
  return create_download_tree_in(*downloads, name, std::move(folders));
}

bool executable_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(file_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(executable_extensions.begin(), executable_extensions.end(), extension) !=
         executable_extensions.end();
}

Launcher& desktop_launcher() {
  static DesktopLauncher launcher;
  return launcher;
}

std::expected<void, std::string> download_action(const std::string& path, bool reveal, Launcher& launcher) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(resolved, ec) || ec) return std::unexpected("download_action_failed");
  if (reveal) {
    auto uri = file_uri(resolved);
    if (!uri) return std::unexpected(uri.error());
    if (launcher.show_item(*uri)) return {};
    // No file manager answers ShowItems: open the folder instead.
    auto folder = file_uri(resolved.parent_path());
    if (folder && launcher.open_uri(*folder)) return {};
    return std::unexpected("download_action_failed");
  }
  // A file that runs code is never opened from here, as with download_open.
  if (executable_type(resolved.filename().native())) return std::unexpected("download_action_failed");
  auto uri = file_uri(resolved);
  if (!uri || !launcher.open_uri(*uri)) return std::unexpected("download_action_failed");
  return {};
}

}  // namespace velun_lib::transfer
