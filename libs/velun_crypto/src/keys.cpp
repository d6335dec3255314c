/*
 * Converts 32-byte keys to text and back. Master and file keys go through the shared Base64
 * helpers. A recovery key is cut into 5-bit symbols, most significant bit first, and a SHA-256
 * checksum of the key bytes is appended as four more symbols. Parsing runs the same path
 * backwards: symbols are read and validated, the key is rebuilt from them, and the checksum is
 * recomputed from that key and compared, so the fill bits must be checked before the rebuild drops
 * them.
 */
#include "velun_crypto/keys.hpp"

#include <optional>

#include "base64.hpp"
#include "secure.hpp"

namespace velun_crypto::keys {

namespace {

using error::CryptoError;
using Kind = CryptoError::Kind;

// Crockford's Base32 alphabet: no I, L, O or U.
constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t symbol_count = 56;
// Symbols 1 to 52 carry the 256 key bits and 4 zero fill bits.
constexpr std::size_t key_symbols = 52;
constexpr std::size_t group_size = 4;

using Symbols = velun_crypto::detail::WipedArray<symbol_count>;

std::unexpected<CryptoError> fail(Kind kind) { return std::unexpected(CryptoError::of(kind)); }

// Bit `index` (0 = most significant bit of byte 0) of a byte string.
unsigned bit_at(std::span<const std::uint8_t> bytes, std::size_t index) {
  // Index 10 is in byte 1 at shift 5, the third bit from the top.
  return (bytes[index / 8] >> (7 - index % 8)) & 1U;
}

// Symbols 1 to 52 from the key bits followed by four zero bits.
void key_to_symbols(std::span<const std::uint8_t, key_size> key, Symbols& symbols) {
  for (std::size_t s = 0; s < key_symbols; ++s) {
    unsigned value = 0;
    for (std::size_t b = 0; b < 5; ++b) {
      const std::size_t index = s * 5 + b;
      // 52 symbols hold 260 bits, but the key has 256. The last symbol covers indices 255 to 259,
      // so only its top bit comes from the key and its value is 0 or 16.
      value = (value << 1) | (index < key_size * 8 ? bit_at(key, index) : 0U);
    }
    symbols[s] = static_cast<std::uint8_t>(value);
  }
}

// The inverse of key_to_symbols; the fill bits are checked by the caller.
void symbols_to_key(const Symbols& symbols, std::span<std::uint8_t, key_size> key) {
  // The loop below only ORs bits in, so the bytes must start at zero.
  for (std::size_t i = 0; i < key_size; ++i) key[i] = 0;
  for (std::size_t index = 0; index < key_size * 8; ++index) {
    const unsigned bit = (symbols[index / 5] >> (4 - index % 5)) & 1U;
    key[index / 8] = static_cast<std::uint8_t>(key[index / 8] | (bit << (7 - index % 8)));
  }
}

// Decodes one UTF-8 code point at `pos`, advancing it; nullopt for a
// malformed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  // The caller guarantees pos < text.size(). On failure pos stays where it was.
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) {
    length = 1;
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[pos + i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C2 A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, a
    // no-break space.
    cp = (cp << 6) | (c & 0x3F);
  }
  pos += length;
  return cp;
}

// "-" and Unicode white space may stand anywhere in a typed recovery key.
bool is_skipped(char32_t cp) {
  return cp == U'-' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The value of one typed ASCII symbol, forgiving case and look-alikes.
std::optional<std::uint8_t> symbol_value(char32_t cp) {
  // The narrowing is lossless because read_symbols has already refused everything from 0x80 up.
  char c = static_cast<char>(cp);
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'I' || c == 'L') return 1;
  if (c == 'O') return 0;
  const auto at = alphabet.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint8_t>(at);
}

std::expected<void, CryptoError> read_symbols(std::string_view text, Symbols& symbols) {
  if (text.empty()) return fail(Kind::RecoveryKeyMalformed);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = next_code_point(text, pos);
    if (!cp) return fail(Kind::RecoveryKeyMalformed);
    if (is_skipped(*cp)) continue;
    // The count test comes before the store, so a 57th symbol is refused instead of written past
    // the array. Separators after the 56th are still skipped.
    if (*cp >= 0x80 || count == symbol_count) return fail(Kind::RecoveryKeyMalformed);
    const auto value = symbol_value(*cp);
    if (!value) return fail(Kind::RecoveryKeyMalformed);
    symbols[count++] = *value;
  }
  if (count != symbol_count) return fail(Kind::RecoveryKeyMalformed);
  // symbols_to_key ignores these four bits and the checksum covers only the key bytes, so without
  // this test several texts would parse to one key. A value of 16 passes, 17 does not.
  if ((symbols[key_symbols - 1] & 0x0F) != 0) return fail(Kind::RecoveryKeyMalformed);
  return {};
}

}  // namespace

std::expected<void, CryptoError> detail::generate_key_bytes(std::span<std::uint8_t, key_size> out) {
  // The full qualification is needed: inside this namespace a bare detail would name keys::detail.
  return velun_crypto::detail::fill_random(out);
}

std::array<std::uint8_t, 4> checksum(std::span<const std::uint8_t, key_size> key) {
  velun_crypto::detail::WipedArray<crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.span().data(), key.data(), key.size());
  const unsigned d0 = digest[0], d1 = digest[1], d2 = digest[2];
  // Digest bytes AB CD EF start with the bits 10101 01111 00110 11110, giving 21, 15, 6 and 30.
  return {
      static_cast<std::uint8_t>(d0 >> 3),
      static_cast<std::uint8_t>(((d0 & 0x07) << 2) | (d1 >> 6)),
      static_cast<std::uint8_t>((d1 >> 1) & 0x1F),
      static_cast<std::uint8_t>(((d1 & 0x01) << 4) | (d2 >> 4)),
  };
}

std::string MasterKey::to_keychain_string() const { return velun_crypto::detail::encode_base64url(bytes()); }

std::expected<MasterKey, CryptoError> MasterKey::from_keychain_string(std::string_view text) {
  // The 43rd character carries four key bits and two zero bits.
  constexpr std::string_view valid_last = "AEIMQUYcgkosw048";
  // The size test runs first, so back() is not called on an empty text. 43 characters carry 258
  // bits, two more than the key, so the last one must have a value divisible by 4, such as E for
  // 4.
  if (text.size() != key_text_size || valid_last.find(text.back()) == std::string_view::npos) {
    return fail(Kind::InvalidKeyEncoding);
  }
  MasterKey key;
  if (!velun_crypto::detail::decode_base64url(text, key.mutable_bytes())) {
    return fail(Kind::InvalidKeyEncoding);
  }
  return key;
}

std::string FileKey::to_share_string() const { return velun_crypto::detail::encode_base64url(bytes()); }

std::string RecoveryKey::to_display_string() const {
  Symbols symbols;
  key_to_symbols(bytes(), symbols);
  const auto sum = checksum(bytes());
  for (std::size_t i = 0; i < sum.size(); ++i) symbols[key_symbols + i] = sum[i];
  std::string text;
  text.reserve(display_text_size);
  for (std::size_t i = 0; i < symbol_count; ++i) {
    // A dash before every fourth symbol except the first makes 13 dashes, and 56 + 13 = 69
    // characters.
    if (i > 0 && i % group_size == 0) text.push_back('-');
    text.push_back(alphabet[symbols[i]]);
  }
  return text;
}

std::expected<RecoveryKey, CryptoError> RecoveryKey::parse(std::string_view text) {
  Symbols symbols;
  if (auto read = read_symbols(text, symbols); !read) return std::unexpected(read.error());
  RecoveryKey key;
  symbols_to_key(symbols, key.mutable_bytes());
  const auto sum = checksum(key.bytes());
  for (std::size_t i = 0; i < sum.size(); ++i) {
    if (sum[i] != symbols[key_symbols + i]) return fail(Kind::RecoveryKeyChecksum);  // key wipes itself
  }
  return key;
}

}  // namespace velun_crypto::keys
