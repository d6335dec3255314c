#pragma once
// QR-code matrices of texts (the page draws them, adding the quiet zone).
//
// The text's UTF-8 bytes are encoded at error-correction level M in the
// smallest version that holds them, with the segment modes (numeric,
// alphanumeric, bytes) chosen automatically and letters kept as they are.
// A text holding a NUL byte is encoded whole, in byte mode.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velun_lib::qr {

struct Matrix {
  std::uint32_t size = 0;       // modules per side, no quiet zone
  std::vector<bool> modules;    // size * size, row by row from the top left; true is dark
  std::string to_json() const;  // {"size", "modules"}
};

// "qr_failed" when the text does not fit version 40 at level M, or the
// encoder fails otherwise.
std::expected<Matrix, std::string> qr_matrix(std::string_view text);

namespace commands {

std::expected<Matrix, std::string> qr_matrix(const std::string& text);

}  // namespace commands

}  // namespace velun_lib::qr
