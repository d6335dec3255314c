#include "upload_journal/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <span>

namespace velun_lib::upload_journal::file_io {
namespace {

namespace files = velun_platform::files;

// A step refused before the system was asked reads as an invalid argument.
int code_of(const files::Error& error) { return error.code != 0 ? error.code : EINVAL; }

}  // namespace

IoError error_of(int code, std::string_view what, const std::filesystem::path& path) {
  return IoError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

IoError error_of(const files::Error& error, std::string_view what, const std::filesystem::path& path) {
  return error_of(code_of(error), what, path);
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  auto text = files::read_file(path);
  if (!text) return std::unexpected(error_of(text.error(), "read", path));
  return std::move(*text);
}

std::expected<files::MappedFile, IoError> map_file(const std::filesystem::path& path) {
  auto mapped = files::map_file(path);
  if (!mapped) return std::unexpected(error_of(mapped.error(), "read", path));
  return std::move(*mapped);
}

std::expected<Fd, IoError> open_for_writing(const std::filesystem::path& path, bool truncate) {
  auto file = files::open_file(path, {.access = files::Access::write,
                                      .create = files::Create::if_missing,
                                      .truncate = truncate,
                                      .permissions = 0600});
  if (!file) return std::unexpected(error_of(file.error(), "open", path));
  return std::move(*file);
}

std::expected<void, IoError> write_at(const Fd& fd, std::string_view data, std::uint64_t offset,
                                      const std::filesystem::path& path) {
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  if (auto written = files::write_all_at(fd, bytes, offset); !written)
    return std::unexpected(error_of(written.error(), "write", path));
  return {};
}

std::expected<void, IoError> truncate_to(const Fd& fd, std::uint64_t length, const std::filesystem::path& path) {
  if (auto cut = files::truncate(fd, length); !cut) return std::unexpected(error_of(cut.error(), "truncate", path));
  return {};
}

std::expected<void, IoError> sync(const Fd& fd, const std::filesystem::path& path) {
  if (auto synced = files::sync(fd); !synced) return std::unexpected(error_of(synced.error(), "sync", path));
  return {};
}

std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto moved = files::rename(from, to); !moved) return std::unexpected(error_of(moved.error(), "rename", from));
  return {};
}

std::expected<void, IoError> remove_if_present(const std::filesystem::path& path) {
  if (auto removed = files::remove_file(path); !removed && removed.error().kind != files::Error::Kind::not_found)
    return std::unexpected(error_of(removed.error(), "remove", path));
  return {};
}

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
  // The folder as the system resolves any path, a link to it included (the
  // data folder may be one): "." is the last component, so the link is
  // followed on the way.
  auto fd = files::open_folder(folder / ".");
  if (!fd) return std::unexpected(error_of(fd.error(), "open", folder));
  return sync(*fd, folder);
}

}  // namespace velun_lib::upload_journal::file_io
