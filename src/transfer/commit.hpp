#pragma once
// Placing a finished download under its final name: an exclusive rename
// only, so an existing file is never replaced and a half-written file never
// carries the final name; a taken name is numbered ("report (2).pdf").
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "publish/publish.hpp"

namespace velun_lib::transfer {

// Whether a text can be used as one path component: not empty, ".", "..",
// and free of "/" and control characters (C0, DEL, C1).
bool safe_name(std::string_view name);

// Moves source into folder under name (exact) or the first free numbered
// candidate, and answers the final path as text (invalid UTF-8 replaced). On
// failure the source stays where it was. Codes: those of file_name,
// "destination_exists", "exclusive_publish_unsupported",
// "file_name_unavailable", "file_io".
std::expected<std::string, std::string> commit_download_in(const std::filesystem::path& source,
                                                           const std::filesystem::path& folder,
                                                           std::string_view name, bool exact);
std::expected<std::string, std::string> commit_download_in(publish::MoveSyscalls& moves,
                                                           const std::filesystem::path& source,
                                                           const std::filesystem::path& folder,
                                                           std::string_view name, bool exact);

// A temporary file removed when its owner lets go of it, unless disarmed.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// The path as text with bytes that are not UTF-8 replaced by U+FFFD.
std::string lossy_text(const std::filesystem::path& path);

}  // namespace velun_lib::transfer
