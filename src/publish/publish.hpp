#pragma once
// Publishing finished files: a temporary is given its final name by an
// exclusive rename only, so an existing file is never replaced and a
// half-written file never carries the final name. A taken name is numbered
// ("report (2).pdf").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velun_lib::publish {

// Candidate name number n (1 = the wanted name itself) for a wanted name,
// fitted into 255 bytes; or "invalid_file_name", "file_extension_too_long",
// "file_name_too_long".
std::expected<std::string, std::string> file_name(std::string_view name, std::uint32_t n);

// The failure of an exclusive move: the system's error number, or 0 for a
// path that cannot be handed to the system (an embedded NUL byte).
struct MoveError {
  int number = 0;
};

// An exclusive move that fails instead of replacing the target.
class MoveSyscalls {
 public:
  virtual ~MoveSyscalls() = default;
  virtual std::expected<void, MoveError> exclusive(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) = 0;
};

// The files seam's exclusive rename.
class System final : public MoveSyscalls {
 public:
  std::expected<void, MoveError> exclusive(const std::filesystem::path& from,
                                           const std::filesystem::path& to) override;
};

}  // namespace velun_lib::publish
