#pragma once
// How the assistant describes one local file system object (an Item) and
// the reply of a bounded walk (a Listing), with their JSON forms.
//
// What callers may rely on:
// - `item` never follows a link at the path's end: a link, a socket, a pipe
//   or a device is "assistant_path_denied"; so is a name that is not UTF-8,
//   fails metadata_name or is "library" in any ASCII case.
// - A folder is "bundle" when it is a package (by the system's answer or by
//   its extension), "folder" otherwise; `project` is true only for a folder
//   that is a software project.
// - The JSON forms carry every key, in declaration order, null for an
//   absent value; writing fails ("file_io") for a text that is not UTF-8.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assistant/records.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant {

struct Item {
  std::string path;
  std::string name;
  std::string kind;  // "file", "folder" or "bundle"
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // milliseconds since the epoch
  std::string extension;
  Stamp stamp;
  std::optional<std::uint64_t> file_count;
  bool summary_limited = false;
  bool size_unknown = false;
  bool package_confirmed = false;
  bool project = false;
  std::optional<std::string> summary_reason;
};

struct Listing {
  std::vector<Item> items;
  std::optional<std::string> next_cursor;
  bool limited = false;
  std::uint64_t visited = 0;
  std::uint64_t skipped = 0;
  std::map<std::string, std::uint64_t> skip_reasons;
};

// The Item of an already confined path, from its status read without
// following a link.
std::expected<Item, std::string> item(const std::filesystem::path& path);
std::expected<Item, std::string> item_metadata(const std::filesystem::path& path,
                                               const velun_platform::files::Status& status);

// The JSON text of a listing, or "file_io" when a text in it is not UTF-8.
std::expected<std::string, std::string> listing_json(const Listing& listing);

}  // namespace velun_lib::assistant
