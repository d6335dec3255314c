#pragma once
// UUID parsing and formatting shared by every module that names users, files
// and temporaries by UUID.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velun_lib::uuid {

using Uuid = std::array<std::uint8_t, 16>;

// Accepts the hyphenated form (any letter case), the 32-digit simple form,
// the braced form and the "urn:uuid:" form.
std::optional<Uuid> parse(std::string_view text);

// Lower-case hyphenated form.
std::string to_string(const Uuid& value);

// A new random (version 4) UUID.
Uuid random_v4();

}  // namespace velun_lib::uuid
