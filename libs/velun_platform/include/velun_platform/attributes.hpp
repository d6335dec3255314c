#pragma once
// Extended attributes of an open file, in the user's namespace.
//
// What callers may rely on:
// - Names are given whole ("user.com.example.key"); values are raw bytes.
// - An item without the attribute, and a volume that keeps none, read as
//   having none (nothing), never as a failure.
// - Writing creates or replaces the whole value in one call; a volume that
//   keeps no user attributes fails it (Error::Kind::unsupported).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "velun_platform/files.hpp"

namespace velun_platform::attributes {

// The value's length now, or nothing when there is none.
files::Result<std::optional<std::size_t>> size(const files::Fd& file, const std::string& name);
// Reads the value into buffer and answers its length; a value longer than
// the buffer fails (ERANGE), one that vanished reads as length 0.
files::Result<std::size_t> read(const files::Fd& file, const std::string& name, std::span<std::uint8_t> buffer);
files::Result<void> write(const files::Fd& file, const std::string& name, std::span<const std::uint8_t> value);

}  // namespace velun_platform::attributes
