#include "upload_journal/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velun_lib::upload_journal::file_io {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) return true;
  const int result = ::close(std::exchange(fd_, -1));
  return result == 0 || errno == EINTR;
}

IoError last_error(std::string_view what, const std::filesystem::path& path) {
  const int code = errno;
  return IoError{code, std::string(what) + " " + path.string() + ": " + std::strerror(code)};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error("open", path));
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(last_error("stat", path));
  std::string data;
  data.reserve(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("read", path));
    }
    data.append(buffer, static_cast<std::size_t>(count));
  }
  return data;
}

std::expected<UniqueFd, IoError> open_for_writing(const std::filesystem::path& path, bool truncate) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) return std::unexpected(last_error("open", path));
  return fd;
}

std::expected<void, IoError> write_at(const UniqueFd& fd, std::string_view data, std::uint64_t offset,
                                      const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t count = ::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error("write", path));
    }
    data.remove_prefix(static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
  return {};
}

std::expected<void, IoError> truncate_to(const UniqueFd& fd, std::uint64_t length, const std::filesystem::path& path) {
  while (::ftruncate(fd.get(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return std::unexpected(last_error("truncate", path));
  }
  return {};
}

std::expected<void, IoError> sync(const UniqueFd& fd, const std::filesystem::path& path) {
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error("sync", path));
  return {};
}

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error("open", folder));
  return sync(fd, folder);
}

}  // namespace velun_lib::upload_journal::file_io
