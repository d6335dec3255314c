#pragma once
// The session-token commands' bodies and the encrypted-size query.
#include <cstdint>
#include <expected>
#include <string>

namespace velun_lib::session {

// Bytes that a plaintext of len bytes occupies in the encrypted stream
// format; "encryption_too_large" above 2^48 bytes.
std::expected<std::uint64_t, std::string> encrypted_size(std::uint64_t len);

}  // namespace velun_lib::session
