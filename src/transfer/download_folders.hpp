#pragma once
// The Downloads folder side of downloads: recreating a cloud folder's tree
// before its files arrive, resolving a download's relative folder without
// leaving Downloads or passing a symbolic link, and handing a finished file
// to the desktop (open it, or show it in the file manager).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velun_platform/files.hpp"

namespace velun_lib::transfer {

// The user's Downloads folder: the XDG download folder, else ~/Downloads;
// "download_dir_missing" when neither can be named.
std::expected<std::filesystem::path, std::string> downloads_directory();

// root/name1/…/nameN where every step is a safe name and an existing folder
// reached without following a link: "invalid_file_name", "file_io",
// "invalid_download_destination". An empty list gives the root unchecked.
std::expected<std::filesystem::path, std::string> existing_download_directory(const std::filesystem::path& root,
                                                                             const std::vector<std::string>& names);

// Creates the top folder under a free (numbered) name in downloads and every
// listed sub-folder, parents first; answers the top folder's name.
std::expected<std::string, std::string> create_download_tree_in(const std::filesystem::path& downloads,
                                                                std::string_view name,
                                                                std::vector<std::vector<std::string>> folders);
std::expected<std::string, std::string> create_download_tree(std::string_view name,
                                                             std::vector<std::vector<std::string>> folders);

// Whether a file name has a type that runs code when opened (the page's
// shared list of executable extensions, compared without case).
bool executable_type(std::string_view file_name);

// Whether a downloaded file must not be opened: its name has no extension,
// one that is not UTF-8 or an executable one, the file has an execute bit,
// or its content is not of its name's type or is a program
// (launcher::check_document; a file that cannot be read is refused too).
bool refused_for_opening(const std::filesystem::path& file, const velun_platform::files::Status& status);

// How a file is handed to the desktop; tests give their own. Paths are
// absolute.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens a file or folder with the desktop's default handler.
  virtual bool open_file(const std::filesystem::path& path) = 0;
  // Shows the item selected in the file manager.
  virtual bool show_item(const std::filesystem::path& path) = 0;
};

// The platform's launcher: the desktop's default handler; the file
// manager's D-Bus ShowItems.
Launcher& desktop_launcher();

// Opens (reveal false) or shows (reveal true) a downloaded regular file;
// "download_action_failed" otherwise. A file is opened only below the
// user's downloads folder, and never one whose name has no extension or an
// executable one, or that has an execute bit (a link is judged by what it
// resolves to, and by its own name).
std::expected<void, std::string> download_action(const std::string& path, bool reveal, Launcher& launcher);
// The same with the downloads folder given.
std::expected<void, std::string> download_action_in(const std::filesystem::path& downloads, const std::string& path,
                                                    bool reveal, Launcher& launcher);

}  // namespace velun_lib::transfer
