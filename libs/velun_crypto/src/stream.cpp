/*
 * Encrypts and decrypts content chunk by chunk, so that its length does not decide how much memory
 * is used. The encrypted form is a header holding a random nonce prefix, then sealed chunks that
 * each carry their own tag. Both directions derive one cipher from the file key and the header,
 * then loop: fill the buffer, look one byte ahead to learn whether a full chunk is the last,
 * process it in place and pass it to the sink. The header and content id are authenticated with
 * each chunk, while the counter and last flag in the nonce fix the order and the end.
 */
#include "velun_crypto/stream.hpp"

#include <array>
#include <limits>

#include "secure.hpp"
#include "velun_crypto/detail/xchacha20poly1305.hpp"

namespace velun_crypto::stream {

namespace {

using error::CryptoError;
using Kind = CryptoError::Kind;
using velun_crypto::detail::XChaCha20Poly1305;

constexpr std::size_t chunk_bytes = chunk_size;
constexpr std::size_t tag_bytes = tag_size;
constexpr std::size_t sealed_chunk_bytes = chunk_bytes + tag_bytes;  // 65,552
constexpr std::array<std::uint8_t, 4> magic = {'V', 'L', 'U', 'N'};
// The chunk size 65,536 (0x00010000) as four big-endian bytes. It has to change together with
// chunk_size, because read_header refuses any other value here.
constexpr std::array<std::uint8_t, 4> chunk_size_field = {0x00, 0x01, 0x00, 0x00};
constexpr std::size_t version_offset = 4;
// The prefix is 19 bytes, 16 for the nonce head and 3 for the tail, so it fills offsets 5 to 23
// and the chunk size field follows at 24.
constexpr std::size_t prefix_offset = 5;
constexpr std::size_t chunk_size_offset = 24;
constexpr std::uint32_t last_counter = std::numeric_limits<std::uint32_t>::max();

using Header = std::array<std::uint8_t, header_size>;

std::unexpected<CryptoError> fail(Kind kind) { return std::unexpected(CryptoError::of(kind)); }
std::unexpected<CryptoError> io_failure(error::IoError e) {
  return std::unexpected(CryptoError::io_error(std::move(e)));
}

// The XChaCha20 nonce of a chunk is prefix || counter || last flag. Its first
// 16 bytes (the start of the prefix) select the subkey, the same for the
// whole stream; the remaining 8 change per chunk.
std::span<const std::uint8_t, 16> nonce_head(const Header& header) {
  return std::span(header).subspan<prefix_offset, 16>();
}

// After the 3 remaining prefix bytes come the big-endian counter and the flag: counter 258 on a
// last chunk gives 00 00 01 02 01. The key stays the same for the whole stream, so no two chunks
// of it may share a counter and flag.
std::array<std::uint8_t, 8> nonce_tail(const Header& header, std::uint32_t counter, bool last) {
  return {header[prefix_offset + 16],
          header[prefix_offset + 17],
          header[prefix_offset + 18],
          static_cast<std::uint8_t>(counter >> 24),
          static_cast<std::uint8_t>(counter >> 16),
          static_cast<std::uint8_t>(counter >> 8),
          static_cast<std::uint8_t>(counter),
          static_cast<std::uint8_t>(last ? 1 : 0)};
}

bool matches(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> expected) {
  return std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

std::expected<Header, CryptoError> new_header() {
  Header header{};
  std::copy(magic.begin(), magic.end(), header.begin());
  header[version_offset] = format_version;
  if (auto random = velun_crypto::detail::fill_random(std::span(header).subspan(prefix_offset, nonce_prefix_size));
      !random) {
    return std::unexpected(random.error());
  }
  std::copy(chunk_size_field.begin(), chunk_size_field.end(), header.begin() + chunk_size_offset);
  return header;
}

// The version is looked at last: a source that ends early, other magic bytes or another chunk size
// count as InvalidStreamHeader whatever the version byte says.
std::expected<Header, CryptoError> read_header(Source& source) {
  Header header{};
  const auto got = fill(source, header);
  if (!got) return io_failure(got.error());
  const std::span<const std::uint8_t> bytes(header);
  if (*got < header.size() || !matches(bytes.subspan(0, magic.size()), magic) ||
      !matches(bytes.subspan(chunk_size_offset), chunk_size_field)) {
    return fail(Kind::InvalidStreamHeader);
  }
  if (header[version_offset] != format_version) return fail(Kind::UnsupportedStreamVersion);
  return header;
}

// Seals the first `length` bytes of `buffer` in place, the tag right after
// them, and writes plaintext-length + 16 bytes to the sink.
std::expected<void, CryptoError> seal_and_write(XChaCha20Poly1305& cipher, const Header& header,
                                                std::span<const std::uint8_t> ad, std::uint32_t counter, bool last,
                                                std::span<std::uint8_t> buffer, std::size_t length, Sink& sink) {
  const auto tail = nonce_tail(header, counter, last);
  // The buffer needs room for length + 16 bytes. A full chunk uses it exactly: 65,536 + 16 =
  // 65,552.
  if (auto sealed = cipher.seal(tail, ad, buffer.first(length), buffer.subspan(length).first<tag_bytes>()); !sealed) {
    return sealed;
  }
  if (auto written = sink.write_all(buffer.first(length + tag_bytes)); !written) return io_failure(written.error());
  return {};
}

// Opens the `stored` bytes at the start of `buffer` (ciphertext and tag) in
// place and writes the plaintext to the sink once the tag has verified.
std::expected<void, CryptoError> open_and_write(XChaCha20Poly1305& cipher, const Header& header,
                                                std::span<const std::uint8_t> ad, std::uint32_t counter, bool last,
                                                std::span<std::uint8_t> buffer, std::size_t stored, Sink& sink) {
  // The subtraction is unsigned, so stored must be at least 16; decrypt_stream checks this before
  // it calls. Exactly 16 means a tag over empty plaintext.
  const std::size_t length = stored - tag_bytes;
  const auto tail = nonce_tail(header, counter, last);
  if (auto opened = cipher.open(tail, ad, buffer.first(length), buffer.subspan(length).first<tag_bytes>()); !opened) {
    return opened;
  }
  if (auto written = sink.write_all(buffer.first(length)); !written) return io_failure(written.error());
  return {};
}

}  // namespace

// Has to agree with what encrypt_stream writes. Empty content still gets one chunk: 0 + 16 + 28 =
// 44 bytes. 65,536 bytes fit one chunk and give 65,580; one byte more needs two tags, 65,537 + 32
// + 28 = 65,597.
std::expected<std::uint64_t, CryptoError> encrypted_size(std::uint64_t n) {
  if (n > max_sized_plaintext) return fail(Kind::StreamTooLong);
  const std::uint64_t chunks = n == 0 ? 1 : (n + chunk_size - 1) / chunk_size;
  return n + tag_size * chunks + header_size;
}

// Both callers pass the fixed-size header, so the place where the content id starts is
// unambiguous. A changed header byte or another content id makes the first chunk fail to open.
std::vector<std::uint8_t> associated_data(std::span<const std::uint8_t> header, std::string_view content_id) {
  std::vector<std::uint8_t> ad;
  ad.reserve(header.size() + content_id.size());
  ad.insert(ad.end(), header.begin(), header.end());
  ad.insert(ad.end(), content_id.begin(), content_id.end());
  return ad;
}

// Joins short reads until the buffer is full or the source reports its end with 0. The chunk loops
// rely on this: a count below buffer.size() means the content is over, not that more may come.
std::expected<std::size_t, error::IoError> fill(Source& source, std::span<std::uint8_t> buffer) {
  std::size_t placed = 0;
  while (placed < buffer.size()) {
    auto got = source.read(buffer.subspan(placed));
    if (!got) {
      if (got.error().code == std::errc::interrupted) continue;
      return std::unexpected(std::move(got.error()));
    }
    if (*got == 0) break;
    placed += *got;
  }
  return placed;
}

std::expected<std::uint64_t, CryptoError> encrypt_stream(const keys::FileKey& key, std::string_view content_id,
                                                         Source& source, Sink& sink) {
  const auto header = new_header();
  if (!header) return std::unexpected(header.error());
  const auto ad = associated_data(*header, content_id);
  // The cipher is set up before the header is written, so a failure up to here leaves the sink
  // untouched.
  auto cipher = XChaCha20Poly1305::create(key.bytes(), nonce_head(*header), XChaCha20Poly1305::Direction::seal);
  if (!cipher) return std::unexpected(cipher.error());
  if (auto written = sink.write_all(*header); !written) return io_failure(written.error());

  velun_crypto::detail::WipedBuffer chunk(sealed_chunk_bytes);
  velun_crypto::detail::WipedArray<1> look_ahead;
  const auto buffer = chunk.span();
  auto got = fill(source, buffer.first(chunk_bytes));
  if (!got) return io_failure(got.error());
  std::size_t filled = *got;
  std::uint64_t written = header_size;
  std::uint32_t counter = 0;
  // With 65,537 bytes, the first fill gives 65,536 and the look-ahead finds one more, so chunk 0
  // is sealed as not last. The next round has filled = 1, which ends the loop and leaves chunk 1
  // to be sealed as last.
  while (filled == chunk_bytes) {
    const auto more = fill(source, look_ahead.span());
    if (!more) return io_failure(more.error());
    if (*more == 0) break;  // a full chunk that ends the content is the last one
    // Checked before the increment, so the counter cannot wrap and repeat a nonce. The highest
    // value stays usable for a last chunk.
    if (counter == last_counter) return fail(Kind::StreamTooLong);
    if (auto sealed = seal_and_write(*cipher, *header, ad, counter, false, buffer, chunk_bytes, sink); !sealed) {
      return std::unexpected(sealed.error());
    }
    written += sealed_chunk_bytes;
    ++counter;
    // The look-ahead byte waits in its own array because the buffer still held the chunk to be
    // sealed. Only after that chunk is written may the byte become the start of the next one.
    buffer[0] = look_ahead[0];
    const auto rest = fill(source, buffer.subspan(1, chunk_bytes - 1));
    if (!rest) return io_failure(rest.error());
    filled = 1 + *rest;
  }
  if (auto sealed = seal_and_write(*cipher, *header, ad, counter, true, buffer, filled, sink); !sealed) {
    return std::unexpected(sealed.error());
  }
  return written + filled + tag_bytes;
}

// Plaintext reaches the sink chunk by chunk as tags verify, so after an error the sink may already
// hold the beginning of the content. Only a successful return means that it is complete.
std::expected<std::uint64_t, CryptoError> decrypt_stream(const keys::FileKey& key, std::string_view content_id,
                                                         Source& source, Sink& sink) {
  const auto header = read_header(source);
  if (!header) return std::unexpected(header.error());
  const auto ad = associated_data(*header, content_id);
  auto cipher = XChaCha20Poly1305::create(key.bytes(), nonce_head(*header), XChaCha20Poly1305::Direction::open);
  if (!cipher) return std::unexpected(cipher.error());

  velun_crypto::detail::WipedBuffer chunk(sealed_chunk_bytes);
  velun_crypto::detail::WipedArray<1> look_ahead;
  const auto buffer = chunk.span();
  auto got = fill(source, buffer);
  if (!got) return io_failure(got.error());
  std::size_t filled = *got;
  // Even empty content is stored as one 16-byte tag, so fewer bytes cannot be a chunk.
  if (filled < tag_bytes) return fail(Kind::StreamTruncated);
  std::uint64_t plaintext = 0;
  std::uint32_t counter = 0;
  while (filled == sealed_chunk_bytes) {
    const auto more = fill(source, look_ahead.span());
    if (!more) return io_failure(more.error());
    if (*more == 0) break;  // a full chunk at the end is the last one
    if (counter == last_counter) return fail(Kind::StreamTooLong);
    if (auto opened = open_and_write(*cipher, *header, ad, counter, false, buffer, sealed_chunk_bytes, sink);
        !opened) {
      return std::unexpected(opened.error());
    }
    plaintext += chunk_bytes;
    ++counter;
    buffer[0] = look_ahead[0];
    const auto rest = fill(source, buffer.subspan(1));
    if (!rest) return io_failure(rest.error());
    filled = 1 + *rest;
    // Every chunk after the first carries at least one plaintext byte.
    if (filled <= tag_bytes) return fail(Kind::StreamTruncated);
  }
  // Opening with the last flag set is what detects a stream cut at a chunk boundary: its final
  // remaining chunk was sealed with flag 0, the nonce differs and the tag does not verify.
  if (auto opened = open_and_write(*cipher, *header, ad, counter, true, buffer, filled, sink); !opened) {
    return std::unexpected(opened.error());
  }
  return plaintext + filled - tag_bytes;
}

}  // namespace velun_crypto::stream
