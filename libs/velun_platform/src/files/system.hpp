#pragma once
// What the files seam's parts share: turning error numbers into values and
// places into the (folder descriptor, name) pairs of the *at calls.
#include <cerrno>
#include <string_view>

#include "velun_platform/files.hpp"

namespace velun_platform::files::system {

// The kind callers branch on for an error number.
Error::Kind kind_of(int code);

// step and name in the text: "rename a.part: File exists".
Error error(int code, std::string_view step, std::string_view name);
inline Error last_error(std::string_view step, std::string_view name) { return error(errno, step, name); }
Error refused(std::string_view step, std::string_view name);

// One component: not empty, not "." or "..", no "/" and no NUL.
bool one_component(std::string_view name);

// A place as the *at calls take it; invalid when it must be refused.
struct At {
  int folder;
  const char* name;
};
Result<At> resolve(const Place& place, std::string_view step);

}  // namespace velun_platform::files::system
