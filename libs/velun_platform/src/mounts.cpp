#include "velun_platform/mounts.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "velun_platform/files.hpp"

namespace velun_platform::mounts {
namespace {

// Undoes the kernel's octal escapes (a backslash and three octal digits).
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
    if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      if (value <= 0xff) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The fields between single spaces, empty ones kept: an empty mount source
// shows as two spaces in a row, and the fields after it keep their places.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = line.find(' ', at);
    const std::size_t stop = end == std::string_view::npos ? line.size() : end;
    fields.push_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return fields;
}

bool read_device(std::string_view text, Mount& mount) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto number = [](std::string_view digits, unsigned& into) {
    if (digits.empty() || digits.size() > 9) return false;
    into = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      into = into * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
  };
  return number(text.substr(0, colon), mount.major) && number(text.substr(colon + 1), mount.minor);
}

// 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
std::optional<Mount> parse_line(std::string_view line) {
  const auto fields = fields_of(line);
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (fields.size() < 6 || separator + 3 > fields.size()) return std::nullopt;
  Mount mount;
  if (!read_device(fields[2], mount)) return std::nullopt;
  mount.mount_point = unescape(fields[4]);
  mount.mount_options = std::string(fields[5]);
  mount.filesystem = unescape(fields[separator + 1]);
  mount.source = unescape(fields[separator + 2]);
  if (separator + 3 < fields.size()) mount.super_options = std::string(fields[separator + 3]);
  return mount;
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (auto mount = parse_line(text.substr(at, stop - at))) mounts.push_back(std::move(*mount));
    at = stop + 1;
  }
  return mounts;
}

std::optional<std::string> read_mountinfo(const std::filesystem::path& file) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<FilesystemId> filesystem_id(const std::string& mount_point, unsigned major, unsigned minor) {
  // Opened without following a link, so that the id and the device check
  // below describe the same folder.
  auto folder = files::open_folder(std::filesystem::path(mount_point));
  if (!folder) return std::nullopt;
  struct stat found {};
  if (::fstat(folder->get(), &found) != 0 || found.st_dev != makedev(major, minor)) return std::nullopt;
  struct statfs system {};
  if (::fstatfs(folder->get(), &system) != 0) return std::nullopt;
  int words[2] = {0, 0};
  static_assert(sizeof(system.f_fsid) == sizeof(words));
  std::memcpy(words, &system.f_fsid, sizeof(words));
  return FilesystemId{words[0], words[1]};
}

}  // namespace velun_platform::mounts
