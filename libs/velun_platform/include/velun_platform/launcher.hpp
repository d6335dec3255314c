#pragma once
// Handing files and web addresses to the desktop.
//
// What callers may rely on:
// - A file is opened with the desktop's default application for its type,
//   started directly from its desktop entry: never through a shell, and
//   never by running the file itself.
// - Showing an item asks the file manager (org.freedesktop.FileManager1
//   ShowItems on the session bus) to select it, waiting at most 5 s for an
//   answer; reveal falls back to opening the item's folder when no file
//   manager answers.
// - open_url opens only https URLs, in the desktop's default browser;
//   anything else is refused before anything is started.
// - Paths must be absolute; a relative one is refused.
// - Calls may be made from any thread; they return once the application was
//   started (or the file manager answered), not when it is done.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velun_platform::launcher {

struct Error {
  enum class Kind {
    refused,  // not an absolute path, not an https URL
    failed,   // no application, no file manager, or starting it failed
  };
  Kind kind = Kind::failed;
  std::string text;
};

// The file URI of an absolute path, with every byte that needs it
// percent-encoded ("file:///home/u/a%20b.pdf").
std::expected<std::string, Error> file_uri(const std::filesystem::path& path);

std::expected<void, Error> open_file(const std::filesystem::path& path);
std::expected<void, Error> show_item(const std::filesystem::path& path);
std::expected<void, Error> reveal(const std::filesystem::path& path);
std::expected<void, Error> open_url(std::string_view url);
// Opens the user's trash ("trash:///") with the desktop's handler of that
// scheme, else with what GIO finds for it (the file manager, through GVfs).
std::expected<void, Error> open_trash();

}  // namespace velun_platform::launcher
