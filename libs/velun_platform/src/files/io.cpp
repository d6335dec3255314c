// Reading, writing and flushing open files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>

#include "system.hpp"

namespace velun_platform::files {

Result<std::size_t> read_some(const Fd& file, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::read(file.get(), into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(system::last_error("read", ""));
  }
}

Result<std::size_t> write_some(const Fd& file, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  for (;;) {
    const ssize_t wrote = ::write(file.get(), bytes.data(), bytes.size());
    if (wrote > 0) return static_cast<std::size_t>(wrote);
    if (wrote == 0) return std::unexpected(system::error(EIO, "write", ""));
    if (errno != EINTR) return std::unexpected(system::last_error("write", ""));
  }
}

Result<void> write_all(const Fd& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto wrote = write_some(file, bytes);
    if (!wrote) return std::unexpected(wrote.error());
    bytes = bytes.subspan(*wrote);
  }
  return {};
}

Result<void> write_all_at(const Fd& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(system::last_error("write", ""));
    if (wrote == 0) return std::unexpected(system::error(EIO, "write", ""));
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    offset += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

Result<std::string> read_file(const Place& place) {
  auto file = open_file(place);
  if (!file) return std::unexpected(file.error());
  std::string text;
  if (const auto found = status(*file); found && found->size > 0) text.reserve(found->size);
  std::uint8_t buffer[65536];
  for (;;) {
    const auto got = read_some(*file, buffer);
    if (!got) {
      Error failed = got.error();
      failed.text = system::error(failed.code, "read", place.name()).text;
      return std::unexpected(std::move(failed));
    }
    if (*got == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    MappedFile old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

Result<MappedFile> map_file(const Place& place) {
  auto file = open_file(place);
  if (!file) return std::unexpected(file.error());
  const auto found = status(*file);
  if (!found) return std::unexpected(found.error());
  MappedFile mapped;
  if (found->size == 0) return mapped;
  if (found->size > std::numeric_limits<std::size_t>::max())
    return std::unexpected(system::error(EFBIG, "map", place.name()));
  const auto size = static_cast<std::size_t>(found->size);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->get(), 0);
  if (data == MAP_FAILED) return std::unexpected(system::last_error("map", place.name()));
  // Read front to back once: let the kernel read ahead.
  ::madvise(data, size, MADV_SEQUENTIAL);
  mapped.data_ = static_cast<const char*>(data);
  mapped.size_ = size;
  return mapped;
}

Result<void> truncate(const Fd& file, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(system::error(EFBIG, "truncate", ""));
  while (::ftruncate(file.get(), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return std::unexpected(system::last_error("truncate", ""));
  }
  return {};
}

Result<void> seek(const Fd& file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return std::unexpected(system::error(EINVAL, "seek", ""));
  if (::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(system::last_error("seek", ""));
  return {};
}

Result<void> set_permissions(const Fd& file, std::uint32_t permissions) {
  if (::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0)
    return std::unexpected(system::last_error("set permissions", ""));
  return {};
}

void start_writeback(const Fd& file, std::uint64_t from, std::uint64_t to) {
  if (to > from)
    ::sync_file_range(file.get(), static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
}

Result<std::size_t> copy_range(const Fd& from, const Fd& to, std::size_t most) {
  for (;;) {
    const ssize_t moved = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, most, 0);
    if (moved >= 0) return static_cast<std::size_t>(moved);
    const int code = errno;
    if (code == EINTR) continue;
    Error failed = system::error(code, "copy", "");
    if (code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) failed.kind = Error::Kind::unsupported;
    return std::unexpected(std::move(failed));
  }
}

Result<void> sync(const Fd& file) {
  if (::fsync(file.get()) != 0) return std::unexpected(system::last_error("sync", ""));
  return {};
}

Result<void> sync_folder(const Place& folder) {
  auto opened = open_folder(folder);
  if (!opened) return std::unexpected(opened.error());
  if (::fsync(opened->get()) != 0) return std::unexpected(system::last_error("sync", folder.name()));
  return {};
}

}  // namespace velun_platform::files
