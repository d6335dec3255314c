#pragma once
// Private to the assistant module.
// Finder tags: a property list (an array of strings) in one extended
// attribute of the item, read and written through a descriptor the caller
// opened without following links.
//
// What callers may rely on:
// - A tag text is a name of 1 to 1,024 bytes without control characters,
//   optionally followed by a line feed and one colour digit "0" to "7";
//   at most 128 of them. Lists are kept as stored: never split, trimmed,
//   sorted or de-duplicated.
// - Reading: no attribute (or a volume without user attributes) is the
//   empty list; a value above 65,536 bytes is "assistant_limit"; a value
//   that changed between its size and its read "assistant_file_changed";
//   anything but an array of strings "file_io"; a list breaking the tag
//   rules "invalid_request". Any property-list form is read.
// - Writing replaces the attribute whole, in the binary form; the empty list
//   leaves an empty array. A refused list writes nothing ("invalid_request");
//   a volume that keeps no user attributes fails with "file_io".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velun_platform/files.hpp"

namespace velun_lib::assistant {

inline constexpr const char* kTagAttribute = "user.com.apple.metadata:_kMDItemUserTags";
inline constexpr std::size_t kTagAttributeLimit = 65'536;

std::expected<void, std::string> validate_tags(const std::vector<std::string>& tags);
// The tag list an attribute value holds, under the reading rules above.
std::expected<std::vector<std::string>, std::string> tags_from(std::span<const std::uint8_t> value);
std::expected<std::vector<std::string>, std::string> read_tags(const velun_platform::files::Fd& item);
std::expected<void, std::string> write_tags(const velun_platform::files::Fd& item, const std::vector<std::string>& tags);

}  // namespace velun_lib::assistant
