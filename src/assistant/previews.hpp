#pragma once
// Read-only steps around approved changes that need the module's own file
// primitives: the final name a rename would get, and an item's tags.
//
// What callers may rely on: nothing is created, reserved or changed; both
// run on a session copy and confine the path with Session::resolve (a
// package is accepted as the final component).
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/runtime.hpp"
#include "assistant/session.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::assistant {

// The first free name among name and its numbered variants " (2)" to
// " (1000)" in the item's folder (the item's own path counts as free; any
// object at a candidate, a dangling link included, as taken).
// "invalid_name", "assistant_path_denied" (a root, no parent, a denied
// target), "file_io", "name_conflict", or the error of resolving path.
std::expected<std::string, std::string> rename_target(const Session& session, std::string_view path,
                                                      std::string_view name);

// The item's tags in stored order: only of a regular file reached without a
// link ("assistant_path_denied" otherwise), with the reading rules of the
// tag attribute.
std::expected<std::vector<std::string>, std::string> item_tags(const Session& session, std::string_view path);

// The command bodies, in the read frame of the activity's ticket.
namespace commands {

template <class T>
using Answer = std::function<void(std::expected<T, std::string>)>;

void assistant_rename_preview(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                              const std::string& name, std::optional<std::string> activity_id,
                              Answer<std::string> done);
void assistant_tags(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                    std::optional<std::string> activity_id, Answer<std::vector<std::string>> done);

}  // namespace commands

}  // namespace velun_lib::assistant
