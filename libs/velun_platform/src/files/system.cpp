#include "system.hpp"

#include <fcntl.h>

#include <cstring>
#include <string>

namespace velun_platform::files::system {

Error::Kind kind_of(int code) {
  switch (code) {
    case ENOENT:
      return Error::Kind::not_found;
    case EEXIST:
    case ENOTEMPTY:
      return Error::Kind::exists;
    case ELOOP:
      return Error::Kind::link;
    case ENOTDIR:
      return Error::Kind::not_a_folder;
    case EWOULDBLOCK:
      return Error::Kind::busy;
    default:
      return Error::Kind::other;
  }
}

Error error(int code, std::string_view step, std::string_view name) {
  std::string text(step);
  if (!name.empty()) {
    text += ' ';
    text += name;
  }
  text += ": ";
  text += std::strerror(code);
  return Error{kind_of(code), code, std::move(text)};
}

Error refused(std::string_view step, std::string_view name) {
  std::string text(step);
  text += ": invalid name";
  if (name.find('\0') == std::string_view::npos && !name.empty()) {
    text += ' ';
    text += name;
  }
  return Error{Error::Kind::invalid_name, 0, std::move(text)};
}

bool one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

Result<At> resolve(const Place& place, std::string_view step) {
  const std::string& name = place.name();
  if (place.folder() != nullptr) {
    if (!one_component(name)) return std::unexpected(refused(step, name));
    return At{place.folder()->get(), name.c_str()};
  }
  if (name.empty() || name.find('\0') != std::string::npos) return std::unexpected(refused(step, name));
  return At{AT_FDCWD, name.c_str()};
}

}  // namespace velun_platform::files::system
