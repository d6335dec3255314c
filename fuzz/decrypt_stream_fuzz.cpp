// Decrypting arbitrary bytes must end in a value, never a crash, and must
// never hand unverified plaintext to the sink. The first input byte picks
// the mode:
// - even: the rest is a stored stream, read in pieces of a size taken from
//   the second byte, under a fixed key;
// - odd: the rest is a plaintext that is encrypted, damaged at one position
//   (or not) and decrypted again; an undamaged stream must round-trip and a
//   damaged one must fail with nothing but verified chunks written.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "velun_crypto/stream.hpp"

namespace {

namespace stream = velun_crypto::stream;
using velun_crypto::error::IoError;
using velun_crypto::keys::FileKey;

constexpr std::string_view content_id = "6f1c2a4e-0b7d-4c1e-9a53-2d8f0e4b7c91";

FileKey fixed_key() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return FileKey(bytes);
}

class PieceSource final : public stream::Source {
 public:
  PieceSource(std::span<const std::uint8_t> data, std::size_t piece) : data_(data), piece_(piece) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), piece_, data_.size() - offset_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
    offset_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

void decrypt_raw(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  const std::size_t piece = 1 + input[0] * 257;
  PieceSource source(input.subspan(1), piece);
  std::vector<std::uint8_t> out;
  stream::VectorSink sink(out);
  const auto result = stream::decrypt_stream(fixed_key(), content_id, source, sink);
  // Nothing can verify without the key, so at most nothing is written.
  if (result) check(*result == out.size());
}

void round_trip(std::span<const std::uint8_t> input) {
  if (input.size() < 3) return;
  const std::size_t damage_at = (std::size_t{input[0]} << 8 | input[1]) * 7;
  const auto plaintext = input.subspan(2);
  const FileKey key = fixed_key();
  stream::MemorySource source(plaintext);
  std::vector<std::uint8_t> stored;
  stream::VectorSink stored_sink(stored);
  const auto written = stream::encrypt_stream(key, content_id, source, stored_sink);
  check(written && *written == stored.size() && *written == stream::encrypted_size(plaintext.size()).value());
  const bool damaged = damage_at < stored.size();
  if (damaged) stored[damage_at] ^= 0x01;

  stream::MemorySource stored_source(stored);
  std::vector<std::uint8_t> out;
  stream::VectorSink sink(out);
  const auto read = stream::decrypt_stream(key, content_id, stored_source, sink);
  check(read.has_value() != damaged);
  // Whatever reached the sink is a prefix of the plaintext.
  check(out.size() <= plaintext.size() && std::equal(out.begin(), out.end(), plaintext.begin()));
  if (!damaged) check(*read == plaintext.size() && out.size() == plaintext.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    decrypt_raw(input);
  } else {
    round_trip(input);
  }
  return 0;
}
