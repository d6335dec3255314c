#pragma once
// Handing files and web addresses to the desktop.
//
// What callers may rely on:
// - A file is opened with the desktop's default application for its type,
//   started directly from its desktop entry: never through a shell, and
//   never by running the file itself.
// - A document (open_document) is handed to the default application of the
//   type its name gives, never to a handler its bytes would choose; it is
//   refused when the type sniffed from its bytes (what the desktop picks a
//   handler by) is not the name's type, or either type is a program.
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
#include <functional>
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

// Whether a regular file may be opened as a document: refused when the
// type sniffed from its first bytes differs from the type its name gives
// ("invoice.xyz" holding a Windows program or a "#!" script), or either
// type is a program (native, Windows, a desktop entry, a script); failed
// when it cannot be read.
std::expected<void, Error> check_document(const std::filesystem::path& path);
// Opens a file that passes check_document with the default application of
// its name's type.
std::expected<void, Error> open_document(const std::filesystem::path& path);
std::expected<void, Error> show_item(const std::filesystem::path& path);
std::expected<void, Error> reveal(const std::filesystem::path& path);
std::expected<void, Error> open_url(std::string_view url);
// open_url without waiting for the browser to start: a refused URL is told
// at once; otherwise done is told in the calling thread's GLib main context
// (the main thread's), which must be running.
void open_url_async(std::string_view url, std::function<void(std::expected<void, Error>)> done);
// Opens the user's trash ("trash:///") with the desktop's handler of that
// scheme, else with what GIO finds for it (the file manager, through GVfs).
std::expected<void, Error> open_trash();

}  // namespace velun_platform::launcher
