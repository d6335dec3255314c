#pragma once
// File operations for files that must survive a crash, with errors worded as
// the journal reports them: whole-file reads, writes at a known offset,
// syncs of files and folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velun_platform/files.hpp"

namespace velun_lib::upload_journal::file_io {

using velun_platform::files::Fd;

// An operating-system error number with the step that failed ("write
// active-uploads-v2.jsonl: No space left on device").
struct IoError {
  int code = 0;
  std::string message;
};

// The step, the path and the system's text for the error number.
IoError error_of(int code, std::string_view what, const std::filesystem::path& path);
IoError error_of(const velun_platform::files::Error& error, std::string_view what, const std::filesystem::path& path);

// Reads a whole file. A missing file is an IoError with code ENOENT.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);
// The same, mapped instead of copied: for the journal, read once at open.
std::expected<velun_platform::files::MappedFile, IoError> map_file(const std::filesystem::path& path);

// Opens for writing (no O_APPEND), creating with mode 0600; truncate empties it.
std::expected<Fd, IoError> open_for_writing(const std::filesystem::path& path, bool truncate);

// Writes all of data at offset, going on after short writes and interruptions.
std::expected<void, IoError> write_at(const Fd& fd, std::string_view data, std::uint64_t offset,
                                      const std::filesystem::path& path);

std::expected<void, IoError> truncate_to(const Fd& fd, std::uint64_t length, const std::filesystem::path& path);
std::expected<void, IoError> sync(const Fd& fd, const std::filesystem::path& path);

// Moves from over to, replacing a file there.
std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; already gone is no error.
std::expected<void, IoError> remove_if_present(const std::filesystem::path& path);

// Opens a folder for reading and syncs it, so that the names created,
// renamed or removed in it are on stable storage.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder);

}  // namespace velun_lib::upload_journal::file_io
