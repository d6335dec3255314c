#pragma once
// The identity of a local file that is to be uploaded: taken when the file is
// first looked at, stored with the upload and compared before every later
// step that reads the file.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velun_lib::upload_journal::json_text {
struct Node;
}
namespace velun_lib::upload_journal::decode {
struct Error;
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
  static std::expected<SourceIdentity, std::string> from_metadata(const struct stat& status);

  // The identity of the file at path, never through a symbolic link in its
  // last component: "file_io" when the path cannot be examined,
  // "symlink_upload" when it is not a regular file.
  static std::expected<SourceIdentity, std::string> read(const std::filesystem::path& path);

  // Reads the object form ("size", "device", "inode", "modified", "changed"
  // required, "assistant" optional, other keys ignored) or the six-element
  // array form. The error is the reader's message.
  static std::expected<SourceIdentity, std::string> from_json(const nlohmann::json& value);
  // The same from the journal's own JSON tree, where a key given twice is
  // seen; the node's texts are moved out.
  static std::expected<SourceIdentity, upload_journal::decode::Error> decode(upload_journal::json_text::Node& value);

  // The object form in its fixed key order, "assistant" only when true.
  void append_json(std::string& out) const;
  std::string to_json_text() const;
};

}  // namespace velun_lib::upload_source
