#pragma once
// Software project folders are opaque to the assistant except as a whole
// upload: the bounded manifest of a project's contents that such an upload
// needs, and the end of the upload's scope.
//
// What callers may rely on:
// - The manifest lists the project's files and folders depth-first (the
//   last folder found first), hidden names left out, at most 2,000 items
//   and, checked before each folder is read, about 3 s; reaching a bound is
//   no error ("limited" true).
// - It refuses a path that is a granted root or no project
//   ("assistant_project_opaque"), a folder not on a local volume or an entry
//   with a denied component ("assistant_path_denied"), a package inside
//   ("assistant_bundle_denied"), an unreadable folder ("file_io").
// - It runs on a copy of the session and changes nothing.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/assistant.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant::projects {

// The bounds of one manifest walk; the clock is injectable for tests.
struct Bounds {
  std::size_t items = 2'000;
  std::chrono::milliseconds time{3'000};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

std::expected<Listing, std::string> manifest(const Session& session, std::string_view path, const Ticket& ticket,
                                             const Bounds& bounds = {});

// A reply already written as JSON text.
struct JsonReply {
  std::string text;
  std::string to_json() const { return text; }
};

namespace commands {

template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

// The manifest of the project at path, as a Listing.
void assistant_project_manifest(assistant::Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                                std::optional<std::string> activity_id, Done<JsonReply> done);
// Ends the activity's project upload (if it owns it) and drops its permits.
void assistant_end_project_upload(assistant::Assistant& assistant, velun_shell::AppHandle& app,
                                  std::optional<std::string> activity_id, Done<void> done);

}  // namespace commands
}  // namespace velun_lib::assistant::projects
