#include "transfer/download_folders.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "transfer/commit.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/launcher.hpp"
#include "velun_platform/text.hpp"
#include "velun_platform/user_folders.hpp"

namespace velun_lib::transfer {
namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
namespace launcher = velun_platform::launcher;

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
    const auto made = files::make_folder(downloads / *candidate, 0777);
    if (made) return *candidate;
    if (made.error().kind != files::Error::Kind::exists) return std::unexpected("file_io");
  }
  return std::unexpected("file_name_unavailable");
}

class DesktopLauncher final : public Launcher {
 public:
  // A file goes to the handler of its name's type, a folder to the folder's.
  bool open_file(const fs::path& path) override {
    std::error_code error;
    if (fs::is_regular_file(path, error)) return launcher::open_document(path).has_value();
    return launcher::open_file(path).has_value();
  }
  bool show_item(const fs::path& path) override { return launcher::show_item(path).has_value(); }
};

}  // namespace

std::expected<fs::path, std::string> downloads_directory() {
  auto folder = velun_platform::user_folders::downloads();
  if (!folder) return std::unexpected("download_dir_missing");
  return std::move(*folder);
}

std::expected<fs::path, std::string> existing_download_directory(const fs::path& root,
                                                                 const std::vector<std::string>& names) {
  // One step at a time, each looked at without following a link: no step of
  // the chain can lead out of root.
  fs::path path = root;
  for (const auto& name : names) {
    if (!safe_name(name)) return std::unexpected("invalid_file_name");
    path /= name;
    const auto status = files::status(path);
    if (!status) return std::unexpected("file_io");
    if (status->kind != files::Kind::folder) return std::unexpected("invalid_download_destination");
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
    if (!files::make_folder(*parent / list.back(), 0777)) return std::unexpected("download_tree_conflict");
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

bool refused_for_opening(const fs::path& file, const files::Status& status) {
  const std::string name = file.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return true;
  if (!velun_platform::text::valid_utf8(std::string_view(name).substr(dot + 1))) return true;
  if (executable_type(name)) return true;
  if ((status.permissions & 0111) != 0) return true;
  // The desktop picks the handler by the content when the name does not
  // settle the type.
  return !launcher::check_document(file).has_value();
}

namespace {

// Whether path lies below folder, both canonical, compared component by
// component.
bool inside(const fs::path& folder, const fs::path& path) {
  auto part = path.begin();
  for (const auto& component : folder) {
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return part != path.end();
}

}  // namespace

std::expected<void, std::string> download_action_in(const fs::path& downloads, const std::string& path, bool reveal,
                                                    Launcher& launcher) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected("download_action_failed");
  const auto status = files::status(resolved);
  if (!status || status->kind != files::Kind::regular) return std::unexpected("download_action_failed");
  if (reveal) {
    if (launcher.show_item(resolved)) return {};
    // No file manager answers ShowItems: open the folder instead.
    if (launcher.open_file(resolved.parent_path())) return {};
    return std::unexpected("download_action_failed");
  }
  // Only a downloaded file is opened, and never one that runs code, under
  // its own name or through a link of another name.
  const fs::path folder = fs::canonical(downloads, ec);
  if (ec || !inside(folder, resolved)) return std::unexpected("download_action_failed");
  if (refused_for_opening(resolved, *status) || executable_type(fs::path(path).filename().native()))
    return std::unexpected("download_action_failed");
  if (!launcher.open_file(resolved)) return std::unexpected("download_action_failed");
  return {};
}

std::expected<void, std::string> download_action(const std::string& path, bool reveal, Launcher& launcher) {
  auto downloads = downloads_directory();
  if (!downloads) return std::unexpected("download_action_failed");
  return download_action_in(*downloads, path, reveal, launcher);
}

}  // namespace velun_lib::transfer
