#include "qr/qr.hpp"

#include <qrencode.h>

#include <memory>

namespace velun_lib::qr {
namespace {

struct Free {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

std::unique_ptr<QRcode, Free> encode(std::string_view text) {
  const std::string owned(text);
  if (text.find('\0') != std::string_view::npos) {
    // The text call stops at the first NUL and would encode a shorter text:
    // such a text goes whole, as bytes.
    return std::unique_ptr<QRcode, Free>(QRcode_encodeData(static_cast<int>(owned.size()),
                                                           reinterpret_cast<const unsigned char*>(owned.data()), 0,
                                                           QR_ECLEVEL_M));
  }
  return std::unique_ptr<QRcode, Free>(QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
}

}  // namespace

std::string Matrix::to_json() const {
  std::string out = "{\"size\":" + std::to_string(size) + ",\"modules\":[";
  out.reserve(out.size() + modules.size() * 6 + 2);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (i != 0) out += ',';
    out += modules[i] ? "true" : "false";
  }
  out += "]}";
  return out;
}

std::expected<Matrix, std::string> qr_matrix(std::string_view text) {
  // Longer than any version holds: refused before the encoder is asked.
  if (text.size() > 7089) return std::unexpected("qr_failed");
  const auto code = encode(text);
  if (!code || code->width <= 0) return std::unexpected("qr_failed");
  Matrix matrix;
  matrix.size = static_cast<std::uint32_t>(code->width);
  const std::size_t count = static_cast<std::size_t>(matrix.size) * matrix.size;
  matrix.modules.resize(count);
  // The encoder's lowest bit of each byte marks a dark module.
  for (std::size_t i = 0; i < count; ++i) matrix.modules[i] = (code->data[i] & 1) != 0;
  return matrix;
}

namespace commands {

std::expected<Matrix, std::string> qr_matrix(const std::string& text) { return qr::qr_matrix(text); }

}  // namespace commands

}  // namespace velun_lib::qr
