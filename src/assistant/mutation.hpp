#pragma once
// Private to the assistant module.
// The change the page asks for on an approved card, the stamp it saw, and
// the numbered names a rename or move falls back to when a name is taken.
//
// What callers may rely on:
// - Reading a command argument is strict: "kind" names one of the six
//   changes, every member belongs to that change, every field is present
//   (only "change_extension" defaults, to false), each of the right type.
//   A member repeated in the argument counts once, with its last value.
// - A stamp argument needs "size" (an integer from 0 to 2^64 - 1, no
//   fraction or exponent), "modified" and "identity" (strings, taken as
//   they are); other members are ignored. Null and absent are no stamp.
// - Nothing is normalised or confined here: that is the permit's work.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "assistant/records.hpp"

namespace velun_lib::assistant {

// The page's "operation" argument; nothing when it does not read as one.
std::optional<Mutation> read_mutation(const nlohmann::json& value);

// A stamp as a command argument or stored record carries it (the caller's
// parser decides what a repeated key means); nothing when malformed.
std::optional<Stamp> read_stamp(const nlohmann::json& value);
// The "expected" argument: absent (nullptr) or null is no stamp; a value
// that is not a stamp is refused (the outer nothing).
std::optional<std::optional<Stamp>> read_expected(const nlohmann::json* value);

// The name with " (n)" before its extension, its stem shortened one whole
// character at a time until the name is a safe one of at most 255 bytes;
// "invalid_name" once nothing of the stem is left.
std::expected<std::string, std::string> bounded_conflict_name(std::string_view name, std::uint64_t n);

}  // namespace velun_lib::assistant
