/*
 * Takes a path given by the page, makes sure it names one file directly in the Downloads folder,
 * and hands it to the desktop launcher. Opening and revealing share their first steps: check
 * yields the canonical path and the refusal flag, then file_url must accept that path before the
 * launcher is called. The first failing step ends the command with its error code. Nothing is kept
 * between calls, so each command checks its path afresh.
 */
#include "downloads/downloads.hpp"

#include <system_error>

#include "velun_platform/files.hpp"
#include "velun_platform/launcher.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::downloads {
namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;

// Both canonical; equal component by component.
bool same_folder(const fs::path& a, const fs::path& b) {
  auto left = a.begin();
  auto right = b.begin();
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (*left != *right) return false;
  }
  // A leftover component means one path is only the start of the other: /home/a/Downloads against
  // /home/a/Downloads/x stops with x unread and gives false.
  return left == a.end() && right == b.end();
}

}  // namespace

std::expected<fs::path, std::string> downloads() { return transfer::downloads_directory(); }

std::expected<Checked, std::string> check(const fs::path& downloads, const std::string& path) {
  const fs::path given(path);
  if (!given.is_absolute()) return std::unexpected("invalid_download_destination");
  // The entry itself, a link not followed: a link is refused whatever it
  // points to, so that its own name is never the one judged.
  const auto status = files::status(given);
  if (!status) return std::unexpected("file_io");
  if (status->kind != files::Kind::regular) return std::unexpected("invalid_download_destination");
  std::error_code ec;
  // Both sides are resolved before comparing, so a Downloads folder reached through a link still
  // matches, while /home/a/Downloads/../b.txt becomes /home/a/b.txt and is refused.
  const fs::path folder = fs::canonical(downloads, ec);
  if (ec) return std::unexpected("download_dir_missing");
  fs::path file = fs::canonical(given, ec);
  if (ec) return std::unexpected("file_io");
  if (!same_folder(file.parent_path(), folder)) return std::unexpected("invalid_download_destination");
  // Worked out before the return, because the braces there move file away first and a later
  // argument would read the emptied path.
  const bool refuse = transfer::refused_for_opening(file, *status);
  return Checked{std::move(file), refuse};
}

namespace macos {

std::expected<std::string, std::string> file_url(const fs::path& path) {
  if (!velun_platform::text::valid_utf8(path.native())) return std::unexpected("invalid_download_destination");
  auto uri = velun_platform::launcher::file_uri(path);
  if (!uri) return std::unexpected("invalid_download_destination");
  return std::move(*uri);
}

bool open(const fs::path& path, transfer::Launcher& launcher) { return launcher.open_file(path); }

void reveal(const fs::path& path, transfer::Launcher& launcher) {
  // No file manager answers ShowItems: the folder is the next best thing.
  if (!launcher.show_item(path)) launcher.open_file(path.parent_path());
}

}  // namespace macos

std::expected<void, std::string> open_download(const fs::path& downloads, const std::string& path,
                                               transfer::Launcher& launcher) {
  auto checked = check(downloads, path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->refuse_open) return std::unexpected("download_open_refused");
  // The URL serves only as a test here; the launcher gets the path itself.
  if (auto url = macos::file_url(checked->path); !url) return std::unexpected(std::move(url.error()));
  if (!macos::open(checked->path, launcher)) return std::unexpected("download_open_failed");
  return {};
}

std::expected<void, std::string> reveal_download(const fs::path& downloads, const std::string& path,
                                                 transfer::Launcher& launcher) {
  auto checked = check(downloads, path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto url = macos::file_url(checked->path); !url) return std::unexpected(std::move(url.error()));
  // A launcher failure is not seen here, so success means only that the path was accepted.
  macos::reveal(checked->path, launcher);
  return {};
}

}  // namespace velun_lib::downloads
