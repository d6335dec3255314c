#pragma once
// The identity of a local file that is to be uploaded: taken when the file is
// first looked at, stored with the upload and compared before every later
// step that reads the file. Also the no-follow open of a source, its content
// fingerprint, and the platform's answers about placeholders and packages.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "events/events.hpp"
#include "json_record/json_record.hpp"
#include "velun_platform/files.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib::upload_source {

struct SourceIdentity {
  bool assistant = false;  // taken for a source the assistant opened inside its granted roots
  std::uint64_t size = 0;
  std::string device;    // decimal
  std::string inode;     // decimal
  std::string modified;  // "seconds:nanoseconds"
  std::string changed;   // "seconds:nanoseconds"

  bool operator==(const SourceIdentity&) const = default;

  // The identity of a regular file's status, with assistant false;
  // "symlink_upload" for any other kind of file.
  static std::expected<SourceIdentity, std::string> from_metadata(const velun_platform::files::Status& status);

  // The identity of the file at path, never through a symbolic link in its
  // last component: "file_io" when the path cannot be examined,
  // "symlink_upload" when it is not a regular file.
  static std::expected<SourceIdentity, std::string> read(const std::filesystem::path& path);

  // Reads the object form ("size", "device", "inode", "modified", "changed"
  // required, "assistant" optional, other keys ignored) or the six-element
  // array form. The error is the reader's message.
  static std::expected<SourceIdentity, std::string> from_json(const nlohmann::json& value);
  // The same from the journal's own JSON (a line's text or its tree), where
  // a key given twice is seen; a node's texts are moved out.
  static std::expected<SourceIdentity, json_record::decode::Error> decode(json_record::decode::Value& value);

  // The object form in its fixed key order, "assistant" only when true.
  void append_json(std::string& out) const;
  // The bytes append_json adds.
  std::size_t json_size() const;
  std::string to_json_text() const;

  // Same file in the same state: every field but assistant is equal.
  bool matches(const SourceIdentity& other) const;
  // "upload_source_changed" when the path cannot be read (without following
  // a link) or no longer has this identity.
  std::expected<void, std::string> verify(const std::filesystem::path& path) const;
  // "upload_source_changed" when the status of an open file is not a regular
  // file's or does not have this identity.
  std::expected<void, std::string> verify_metadata(const velun_platform::files::Status& status) const;
  // (device, inode) as numbers, or none when either text is not an unsigned
  // decimal that fits 64 bits (one leading "+" allowed).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> device_inode() const;
};

// An identity's device or inode text as a number: an unsigned decimal that
// fits 64 bits, one leading "+" allowed.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The identity as a command's reply.
inline std::string to_json(const SourceIdentity& identity) { return identity.to_json_text(); }

// Opens the file read-only without following a link in the last component;
// "upload_source_changed" for every failure.
std::expected<velun_platform::files::Fd, std::string> open_pinned(const std::filesystem::path& path);

// A source about to be read, opened as a source (no link followed, a pipe
// or device cannot hold the open, never a controlling terminal) and refused
// unless it is a regular file: "upload_source_changed" for a link or
// anything else in its place, "file_io" for other failures.
std::expected<velun_platform::files::Fd, std::string> open_regular(const std::filesystem::path& path);

// SHA-256 of the open file's contents, as 64 lower-case hex characters,
// proving before and after the read that the path and the open file both are
// the file of the identity. The token is looked at before every read.
// Errors: "upload_source_changed", "file_io", "transfer_cancelled".
// after_block (tests only) is told the byte count after every block read.
using BlockObserver = std::function<void(std::uint64_t)>;
std::expected<std::string, std::string> fingerprint(const std::filesystem::path& path, velun_platform::files::Fd file,
                                                    const SourceIdentity& identity, std::stop_token token,
                                                    const BlockObserver& after_block = {});

namespace platform {

// What the system says about cloud placeholders and package folders. This
// platform has neither: every file is materialised and no folder is a
// package by the system's word; tests put a double in its place.
class Files {
 public:
  virtual ~Files() = default;
  // True when the file's contents are present on this machine; "file_io"
  // when its status cannot be taken.
  virtual std::expected<bool, std::string> materialized(const std::filesystem::path& path) = 0;
  // Asks for the file's contents to be brought down; "file_not_materialized"
  // when the request fails.
  virtual std::expected<void, std::string> download(const std::filesystem::path& path) = 0;
  // The system's answer whether the folder is a package; "file_io".
  virtual std::expected<bool, std::string> is_package(const std::filesystem::path& path) = 0;
};

Files& system();

}  // namespace platform

// True when the folder is a package: by its extension (app, key, band, rtfd,
// pages, logicx, numbers, fcpbundle, xcodeproj, musiclibrary, sparsebundle,
// photoslibrary, imovielibrary, in any case), otherwise by the system's answer.
// The path without trailing separators ("a/b//" is "a/b"; "/" stays): a
// trailing separator would make the system follow a link in the last
// component and hide the last component's extension.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

std::expected<bool, std::string> is_package(const std::filesystem::path& path);
std::expected<bool, std::string> is_package(const std::filesystem::path& path, platform::Files& files);

struct MaterializeTiming {
  std::chrono::milliseconds limit{300'000};
  std::chrono::milliseconds interval{250};
};

inline constexpr const char* kMaterializingEvent = events::transfer_materializing;

// Makes sure the file's contents are present: when they are not, tells the
// page ("transfer://materializing" with the transfer id), requests them and
// waits, racing the token, at most timing.limit. Errors:
// "transfer_start_failed", "file_not_materialized", "transfer_cancelled" and
// those of the platform's status check.
std::expected<void, std::string> materialize(platform::Files& files, velun_shell::AppHandle& app,
                                             const std::filesystem::path& path, const std::string& transfer_id,
                                             std::stop_token token, MaterializeTiming timing = {});

}  // namespace velun_lib::upload_source
