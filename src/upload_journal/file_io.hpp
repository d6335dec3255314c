#pragma once
// Small owned-descriptor file operations for files that must survive a crash:
// whole-file reads, writes at a known offset, syncs of files and folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace velun_lib::upload_journal::file_io {

// Owns one file descriptor and closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  // Closes now and reports whether the close succeeded.
  bool close();

 private:
  int fd_ = -1;
};

// An operating-system error number with the step that failed ("write
// active-uploads-v2.jsonl: No space left on device").
struct IoError {
  int code = 0;
  std::string message;
};

IoError last_error(std::string_view what, const std::filesystem::path& path);

// Reads a whole file. A missing file is an IoError with code ENOENT.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// Opens for writing (no O_APPEND), creating with mode 0600; truncate empties it.
std::expected<UniqueFd, IoError> open_for_writing(const std::filesystem::path& path, bool truncate);

// Writes all of data at offset, going on after short writes and interruptions.
std::expected<void, IoError> write_at(const UniqueFd& fd, std::string_view data, std::uint64_t offset,
                                      const std::filesystem::path& path);

std::expected<void, IoError> truncate_to(const UniqueFd& fd, std::uint64_t length, const std::filesystem::path& path);
std::expected<void, IoError> sync(const UniqueFd& fd, const std::filesystem::path& path);

// Opens a folder for reading and syncs it, so that the names created,
// renamed or removed in it are on stable storage.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

}  // namespace velun_lib::upload_journal::file_io
