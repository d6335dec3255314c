#pragma once
// Streams of a compound document file (the OLE2 container of old office
// documents), read from memory.
//
// What callers may rely on: the file is never written and nothing outside
// the given bytes is read; a stream larger than the limit is refused whole,
// never cut short.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velun_platform::compound_file {

// The bytes of the top-level stream `name`; no value when `file` is not a
// compound file, has no such stream, or the stream exceeds `limit` bytes.
std::optional<std::string> stream(std::string_view file, std::string_view name, std::size_t limit);

}  // namespace velun_platform::compound_file
