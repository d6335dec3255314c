// The encrypted content stream, and the XChaCha20-Poly1305 it is built on.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "velun_crypto/detail/xchacha20poly1305.hpp"
#include "velun_crypto/stream.hpp"

namespace {

using velun_crypto::error::CryptoError;
using velun_crypto::error::IoError;
using velun_crypto::keys::FileKey;
using Kind = CryptoError::Kind;
using Bytes = std::vector<std::uint8_t>;
namespace stream = velun_crypto::stream;
using velun_crypto::detail::XChaCha20Poly1305;

constexpr std::string_view content_id = "6f1c2a4e-0b7d-4c1e-9a53-2d8f0e4b7c91";
constexpr std::size_t chunk = 65536;
constexpr std::size_t sealed = chunk + 16;

std::array<std::uint8_t, 32> key_bytes(std::uint8_t start) {
  std::array<std::uint8_t, 32> b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

FileKey test_key(std::uint8_t start = 1) { return FileKey(key_bytes(start)); }

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

Bytes from_hex(std::string_view hex) {
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t length) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The stream layout composed directly from libsodium, for comparison.
Bytes reference_stream(std::span<const std::uint8_t, 32> key, const Bytes& prefix, std::string_view id,
                       const Bytes& plaintext) {
  Bytes out = {'V', 'L', 'U', 'N', 1};
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), {0, 1, 0, 0});
  Bytes ad = out;
  ad.insert(ad.end(), id.begin(), id.end());
  const std::size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + chunk - 1) / chunk;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t offset = c * chunk, n = std::min(chunk, plaintext.size() - offset);
    std::array<std::uint8_t, 24> nonce{};
    std::copy(prefix.begin(), prefix.end(), nonce.begin());
    nonce[19] = static_cast<std::uint8_t>(c >> 24);
    nonce[20] = static_cast<std::uint8_t>(c >> 16);
    nonce[21] = static_cast<std::uint8_t>(c >> 8);
    nonce[22] = static_cast<std::uint8_t>(c);
    nonce[23] = c + 1 == chunks ? 1 : 0;
    Bytes sealed_chunk(n + 16);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed_chunk.data(), &length, plaintext.data() + offset, n,
                                               ad.data(), ad.size(), nullptr, nonce.data(), key.data());
    out.insert(out.end(), sealed_chunk.begin(), sealed_chunk.end());
  }
  return out;
}

// Remembers every write, and fails from write number `fail_at` (1-based) on
// as a cancelled transfer does.
class RecordingSink final : public stream::Sink {
 public:
  explicit RecordingSink(std::size_t fail_at = 0) : fail_at_(fail_at) {}
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    if (fail_at_ != 0 && writes.size() + 1 >= fail_at_) return std::unexpected(IoError{{}, "transfer_cancelled"});
    writes.push_back(bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }
  std::vector<std::size_t> writes;
  Bytes data;

 private:
  std::size_t fail_at_;
};

// Hands out at most `piece` bytes per read; optionally every other read is
// interrupted by a signal; optionally fails for good after `fail_after` bytes.
class AwkwardSource final : public stream::Source {
 public:
  AwkwardSource(const Bytes& data, std::size_t piece, bool interrupted, std::size_t fail_after = SIZE_MAX)
      : data_(data), piece_(piece), interrupted_(interrupted), fail_after_(fail_after) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    if (interrupted_ && (calls_++ % 2 == 0)) return std::unexpected(IoError{std::make_error_code(std::errc::interrupted), {}});
    if (offset_ >= fail_after_) return std::unexpected(IoError{std::make_error_code(std::errc::io_error), {}});
    const std::size_t n = std::min({buffer.size(), piece_, data_.size() - offset_, fail_after_ - offset_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
    offset_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  std::size_t piece_;
  bool interrupted_;
  std::size_t fail_after_;
  std::size_t offset_ = 0;
  std::size_t calls_ = 0;
};

Bytes encrypt(const Bytes& plaintext, const FileKey& key = test_key(), std::string_view id = content_id) {
  stream::MemorySource source(plaintext);
  Bytes out;
  stream::VectorSink sink(out);
  const auto written = stream::encrypt_stream(key, id, source, sink);
  EXPECT_TRUE(written);
  EXPECT_EQ(written.value_or(0), out.size());
  return out;
}

struct Decrypted {
  std::expected<std::uint64_t, CryptoError> result;
  RecordingSink sink;
};

Decrypted decrypt(const Bytes& stored, const FileKey& key = test_key(), std::string_view id = content_id) {
  stream::MemorySource source(stored);
  Decrypted d{std::unexpected(CryptoError::of(Kind::Io)), RecordingSink()};
  d.result = stream::decrypt_stream(key, id, source, d.sink);
  return d;
}

Bytes prefix_of(const Bytes& stored) { return slice(stored, 5, 19); }

TEST(CryptoStream, EncryptedSizeTable) {
  const std::pair<std::uint64_t, std::uint64_t> table[] = {
      {0, 44},           {1, 45},           {65535, 65579},
      {65536, 65580},    {65537, 65597},    {131072, 131132},
      {1ULL << 48, 281543696187420ULL},     {(1ULL << 48) - 1, 281543696187419ULL},
  };
  for (const auto& [n, size] : table) {
    const auto got = stream::encrypted_size(n);
    ASSERT_TRUE(got) << n;
    EXPECT_EQ(*got, size) << n;
  }
  for (std::uint64_t n : {std::uint64_t{(1ULL << 48) + 1}, std::uint64_t{UINT64_MAX}}) {
    const auto got = stream::encrypted_size(n);
    ASSERT_FALSE(got) << n;
    EXPECT_EQ(got.error().kind, Kind::StreamTooLong);
  }
}

// Round trips over the lengths around chunk boundaries, with sources that
// hand out whole chunks, small pieces, or pieces between interruptions.
TEST(CryptoStream, RoundTripsMatchTheReferenceLayout) {
  const FileKey key = test_key();
  struct Reading {
    std::size_t piece;
    bool interrupted;
  };
  const Reading readings[] = {{SIZE_MAX, false}, {1000, false}, {4099, true}, {1, true}};
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 65535u, 65536u, 65537u, 131072u, 131073u, 200000u}) {
    const Bytes plaintext = pattern(n);
    for (const auto& reading : readings) {
      if (reading.piece == 1 && n > 70000) continue;  // byte-wise reads of the large cases add nothing
      SCOPED_TRACE(testing::Message() << "n=" << n << " piece=" << reading.piece);
      AwkwardSource source(plaintext, reading.piece, reading.interrupted);
      RecordingSink sink;
      const auto written = stream::encrypt_stream(key, content_id, source, sink);
      ASSERT_TRUE(written);
      EXPECT_EQ(*written, stream::encrypted_size(n).value());
      EXPECT_EQ(sink.data, reference_stream(key_bytes(1), prefix_of(sink.data), content_id, plaintext));
      // One write of the header, then one per chunk.
      const std::size_t chunks = n == 0 ? 1 : (n + chunk - 1) / chunk;
      ASSERT_EQ(sink.writes.size(), chunks + 1);
      EXPECT_EQ(sink.writes.front(), 28u);
      for (std::size_t c = 1; c < chunks; ++c) EXPECT_EQ(sink.writes[c], sealed);
      EXPECT_EQ(sink.writes.back(), n - (chunks - 1) * chunk + 16);

      AwkwardSource stored(sink.data, reading.piece, reading.interrupted);
      RecordingSink plain;
      const auto read = stream::decrypt_stream(key, content_id, stored, plain);
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, n);
      EXPECT_EQ(plain.data, plaintext);
      EXPECT_EQ(plain.writes.size(), chunks);
    }
  }
}

TEST(CryptoStream, KnownAnswerFixtures) {
  const std::string dir = std::string(VELUN_TEST_FIXTURES) + "/";
  std::ifstream description(dir + "stream_v1.txt");
  ASSERT_TRUE(description) << dir;
  Bytes key;
  std::string id;
  int vectors = 0;
  for (std::string line; std::getline(description, line);) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "key") {
      fields >> word;
      key = from_hex(word);
    } else if (word == "content_id") {
      fields >> id;
    } else if (word == "vector") {
      std::string name, prefix_hex, file;
      std::size_t length = 0;
      fields >> name >> length >> prefix_hex >> file;
      SCOPED_TRACE(name);
      std::ifstream in(dir + file, std::ios::binary);
      const Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_EQ(key.size(), 32u);
      const FileKey file_key(std::span<const std::uint8_t, 32>(key.data(), 32));
      const Bytes plaintext = pattern(length);
      EXPECT_EQ(stored, reference_stream(file_key.bytes(), from_hex(prefix_hex), id, plaintext));
      EXPECT_EQ(stored.size(), stream::encrypted_size(length).value());
      const auto d = decrypt(stored, file_key, id);
      ASSERT_TRUE(d.result);
      EXPECT_EQ(*d.result, length);
      EXPECT_EQ(d.sink.data, plaintext);
      ++vectors;
    }
  }
  EXPECT_EQ(vectors, 4);
}

TEST(CryptoStream, EachEncryptionDrawsANewNoncePrefix) {
  const Bytes plaintext = pattern(2 * chunk + 5);
  const Bytes a = encrypt(plaintext), b = encrypt(plaintext);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(slice(a, 0, 5), slice(b, 0, 5));
  EXPECT_EQ(slice(a, 24, 4), slice(b, 24, 4));
  EXPECT_NE(prefix_of(a), prefix_of(b));
  for (std::size_t offset = 28; offset < a.size(); offset += sealed) {
    const std::size_t n = std::min(sealed, a.size() - offset);
    EXPECT_NE(slice(a, offset, n), slice(b, offset, n)) << "chunk at " << offset;
  }
}

// A stream of three chunks (two full, one of 100 bytes) and the ways it can
// be damaged; `written` is how many plaintext bytes reach the sink first.
TEST(CryptoStream, DamageIsDetectedAtTheChunkItAffects) {
  const Bytes plaintext = pattern(2 * chunk + 100);
  const Bytes good = encrypt(plaintext);
  const Bytes other = encrypt(plaintext);  // same key and id, other nonce prefix
  ASSERT_EQ(good.size(), 28 + 2 * sealed + 116);
  const auto chunk_at = [](std::size_t i) { return 28 + i * sealed; };
  const auto flip = [&](std::size_t at) {
    Bytes b = good;
    b[at] ^= 0x20;
    return b;
  };
  struct Case {
    std::string name;
    Bytes stored;
    Kind kind;
    std::size_t written;
  };
  Bytes swapped = good;
  std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(chunk_at(0)),
                   swapped.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)),
                   swapped.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)));
  Bytes foreign_chunk = good;
  std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)), sealed,
              foreign_chunk.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)));
  Bytes appended_byte = good, appended_chunk = good;
  appended_byte.push_back(0);
  appended_chunk.insert(appended_chunk.end(), other.begin() + static_cast<std::ptrdiff_t>(chunk_at(1)),
                        other.begin() + static_cast<std::ptrdiff_t>(chunk_at(2)));
  Bytes reordered_header = good;  // another stream's header: its prefix no longer matches the chunks
  std::copy_n(other.begin(), 28, reordered_header.begin());
  const Case cases[] = {
      {"bit in chunk 0", flip(chunk_at(0) + 7), Kind::DecryptionFailed, 0},
      {"tag of chunk 0", flip(chunk_at(1) - 1), Kind::DecryptionFailed, 0},
      {"bit in chunk 1", flip(chunk_at(1) + 70), Kind::DecryptionFailed, chunk},
      {"bit in last chunk", flip(chunk_at(2) + 99), Kind::DecryptionFailed, 2 * chunk},
      {"tag of last chunk", flip(good.size() - 1), Kind::DecryptionFailed, 2 * chunk},
      {"first prefix byte", flip(5), Kind::DecryptionFailed, 0},
      {"last prefix byte", flip(23), Kind::DecryptionFailed, 0},
      {"magic", flip(0), Kind::InvalidStreamHeader, 0},
      {"magic end", flip(3), Kind::InvalidStreamHeader, 0},
      {"chunk size byte 24", flip(24), Kind::InvalidStreamHeader, 0},
      {"chunk size byte 27", flip(27), Kind::InvalidStreamHeader, 0},
      {"version", flip(4), Kind::UnsupportedStreamVersion, 0},
      {"chunks 0 and 1 swapped", swapped, Kind::DecryptionFailed, 0},
      {"chunk 1 from another stream", foreign_chunk, Kind::DecryptionFailed, chunk},
      {"header of another stream", reordered_header, Kind::DecryptionFailed, 0},
      {"last chunk dropped", slice(good, 0, chunk_at(2)), Kind::DecryptionFailed, chunk},
      {"last chunk cut to 17 bytes", slice(good, 0, chunk_at(2) + 17), Kind::DecryptionFailed, 2 * chunk},
      {"last chunk cut by 1", slice(good, 0, good.size() - 1), Kind::DecryptionFailed, 2 * chunk},
      {"one byte appended", appended_byte, Kind::DecryptionFailed, 2 * chunk},
      {"a chunk appended", appended_chunk, Kind::DecryptionFailed, 2 * chunk},
  };
  for (const auto& c : cases) {
    const auto d = decrypt(c.stored);
    ASSERT_FALSE(d.result) << c.name;
    EXPECT_EQ(d.result.error().kind, c.kind) << c.name;
    EXPECT_EQ(d.sink.data, slice(plaintext, 0, c.written)) << c.name;
  }
  // The undamaged stream still reads.
  const auto d = decrypt(good);
  ASSERT_TRUE(d.result);
  EXPECT_EQ(d.sink.data, plaintext);
}

TEST(CryptoStream, WrongKeyOrContentIdWritesNothing) {
  const Bytes good = encrypt(pattern(chunk + 1));
  std::string upper(content_id);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string no_hyphens(content_id);
  std::erase(no_hyphens, '-');
  for (const std::string& id : {upper, no_hyphens, std::string(content_id) + " ", std::string()}) {
    const auto d = decrypt(good, test_key(), id);
    ASSERT_FALSE(d.result) << id;
    EXPECT_EQ(d.result.error().kind, Kind::DecryptionFailed);
    EXPECT_TRUE(d.sink.data.empty());
  }
  const auto d = decrypt(good, test_key(2));
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error().kind, Kind::DecryptionFailed);
  EXPECT_TRUE(d.sink.data.empty());
}

TEST(CryptoStream, ShortStreamsTellHeaderErrorsFromTruncation) {
  const Bytes one_chunk = encrypt(pattern(100));
  const Bytes two_chunks = encrypt(pattern(chunk + 100));
  Bytes short_last = slice(two_chunks, 0, 28 + sealed + 16);
  Bytes other_version = slice(one_chunk, 0, 28);
  other_version[4] = 2;
  struct Case {
    std::string name;
    Bytes stored;
    Kind kind;
    std::size_t written;
  };
  const Case cases[] = {
      {"empty file", {}, Kind::InvalidStreamHeader, 0},
      {"1 byte", slice(one_chunk, 0, 1), Kind::InvalidStreamHeader, 0},
      {"27 bytes", slice(one_chunk, 0, 27), Kind::InvalidStreamHeader, 0},
      {"27 bytes of another kind", Bytes(27, 'x'), Kind::InvalidStreamHeader, 0},
      {"header of a later version alone", other_version, Kind::UnsupportedStreamVersion, 0},
      {"header alone", slice(one_chunk, 0, 28), Kind::StreamTruncated, 0},
      {"header and 15 bytes", slice(one_chunk, 0, 28 + 15), Kind::StreamTruncated, 0},
      {"header and 16 bytes", slice(one_chunk, 0, 28 + 16), Kind::DecryptionFailed, 0},
      {"full chunk then a 16-byte chunk", short_last, Kind::StreamTruncated, chunk},
      {"full chunk then 1 byte", slice(two_chunks, 0, 28 + sealed + 1), Kind::StreamTruncated, chunk},
      {"full chunk then 17 bytes", slice(two_chunks, 0, 28 + sealed + 17), Kind::DecryptionFailed, chunk},
      {"cut inside the first full chunk", slice(two_chunks, 0, 28 + sealed - 1), Kind::DecryptionFailed, 0},
  };
  for (const auto& c : cases) {
    const auto d = decrypt(c.stored);
    ASSERT_FALSE(d.result) << c.name;
    EXPECT_EQ(d.result.error().kind, c.kind) << c.name;
    EXPECT_EQ(d.sink.data, slice(pattern(chunk + 100), 0, c.written)) << c.name;
  }
  // The empty content: 44 bytes that read back as nothing.
  const Bytes empty = encrypt({});
  ASSERT_EQ(empty.size(), 44u);
  const auto d = decrypt(empty);
  ASSERT_TRUE(d.result);
  EXPECT_EQ(*d.result, 0u);
  EXPECT_TRUE(d.sink.data.empty());
}

TEST(CryptoStream, FailingSinkEndsWithIoAndKeepsWhatWasWritten) {
  const Bytes plaintext = pattern(2 * chunk + 100);
  for (std::size_t fail_at : {1u, 2u, 3u, 4u}) {
    stream::MemorySource source(plaintext);
    RecordingSink sink(fail_at);
    const auto result = stream::encrypt_stream(test_key(), content_id, source, sink);
    ASSERT_FALSE(result) << fail_at;
    EXPECT_EQ(result.error().kind, Kind::Io);
    EXPECT_EQ(result.error().io.text, "transfer_cancelled");
    EXPECT_EQ(sink.writes.size(), fail_at - 1);
  }
  const Bytes stored = encrypt(plaintext);
  for (std::size_t fail_at : {1u, 2u, 3u}) {
    stream::MemorySource source(stored);
    RecordingSink sink(fail_at);
    const auto result = stream::decrypt_stream(test_key(), content_id, source, sink);
    ASSERT_FALSE(result) << fail_at;
    EXPECT_EQ(result.error().kind, Kind::Io);
    EXPECT_EQ(result.error().io.text, "transfer_cancelled");
    EXPECT_EQ(sink.data, slice(plaintext, 0, (fail_at - 1) * chunk));
  }
}

TEST(CryptoStream, ReadErrorsArePassedOnAsIo) {
  const Bytes plaintext = pattern(2 * chunk + 100);
  const Bytes stored = encrypt(plaintext);
  for (std::size_t fail_after : {0u, 10u, 28u, 65536u, 65537u, 70000u}) {
    AwkwardSource source(plaintext, 5000, true, fail_after);
    RecordingSink sink;
    const auto result = stream::encrypt_stream(test_key(), content_id, source, sink);
    ASSERT_FALSE(result) << fail_after;
    EXPECT_EQ(result.error().kind, Kind::Io);
    EXPECT_EQ(result.error().io.code, std::make_error_code(std::errc::io_error));

    AwkwardSource stored_source(stored, 5000, true, fail_after);
    RecordingSink plain;
    const auto read = stream::decrypt_stream(test_key(), content_id, stored_source, plain);
    ASSERT_FALSE(read) << fail_after;
    EXPECT_EQ(read.error().kind, Kind::Io);
    EXPECT_EQ(read.error().io.code, std::make_error_code(std::errc::io_error));
  }
}

// File descriptors as source and sink, through temporary files.
TEST(CryptoStream, FileDescriptorAdapters) {
  const Bytes plaintext = pattern(chunk * 3 + 7);
  std::FILE* in = std::tmpfile();
  std::FILE* mid = std::tmpfile();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && mid && out);
  ASSERT_EQ(::write(fileno(in), plaintext.data(), plaintext.size()), static_cast<ssize_t>(plaintext.size()));
  ASSERT_EQ(::lseek(fileno(in), 0, SEEK_SET), 0);
  stream::FdSource plain_source(fileno(in));
  stream::FdSink cipher_sink(fileno(mid));
  const auto written = stream::encrypt_stream(test_key(), content_id, plain_source, cipher_sink);
  ASSERT_TRUE(written);
  ASSERT_EQ(::lseek(fileno(mid), 0, SEEK_SET), 0);
  stream::FdSource cipher_source(fileno(mid));
  stream::FdSink plain_sink(fileno(out));
  const auto read = stream::decrypt_stream(test_key(), content_id, cipher_source, plain_sink);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, plaintext.size());
  Bytes back(plaintext.size());
  ASSERT_EQ(::pread(fileno(out), back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, plaintext);
  // A descriptor that cannot be read reports the system's error.
  stream::FdSource closed(-1);
  RecordingSink sink;
  const auto failed = stream::encrypt_stream(test_key(), content_id, closed, sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::Io);
  EXPECT_EQ(failed.error().io.code, std::error_code(EBADF, std::system_category()));
  std::fclose(in);
  std::fclose(mid);
  std::fclose(out);
}

// Published vectors: HChaCha20 and AEAD_XChaCha20_Poly1305 from the CFRG
// XChaCha draft (sections 2.2.1 and A.3.1).
TEST(CryptoXChaCha, PublishedVector) {
  const Bytes key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const Bytes nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string_view message =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  const Bytes expected_ciphertext = from_hex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216"
      "cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13"
      "b52e");
  const Bytes expected_tag = from_hex("c0875924c1c7987947deafd8780acf49");

  auto cipher = XChaCha20Poly1305::create(std::span<const std::uint8_t, 32>(key.data(), 32),
                                          std::span<const std::uint8_t, 16>(nonce.data(), 16),
                                          XChaCha20Poly1305::Direction::seal);
  ASSERT_TRUE(cipher);
  Bytes data(message.begin(), message.end());
  std::array<std::uint8_t, 16> tag{};
  ASSERT_TRUE(cipher->seal(std::span<const std::uint8_t, 8>(nonce.data() + 16, 8), ad, data, tag));
  EXPECT_EQ(data, expected_ciphertext);
  EXPECT_EQ(Bytes(tag.begin(), tag.end()), expected_tag);

  // HChaCha20 as libsodium computes it, which the cipher above relies on.
  const Bytes hkey = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes hnonce = from_hex("000000090000004a0000000031415927");
  std::array<std::uint8_t, 32> subkey{};
  ASSERT_EQ(crypto_core_hchacha20(subkey.data(), hnonce.data(), hkey.data(), nullptr), 0);
  EXPECT_EQ(Bytes(subkey.begin(), subkey.end()),
            from_hex("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));
}

// The OpenSSL path against libsodium's own XChaCha20-Poly1305, on random
// keys, nonces, associated data and lengths up to 200 KiB.
TEST(CryptoXChaCha, MatchesLibsodiumByteForByte) {
  std::mt19937_64 random(20240611);
  std::vector<std::size_t> lengths = {0, 1, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1023, 4096, 65535, 65536, 65537,
                                      200 * 1024};
  for (int i = 0; i < 40; ++i) lengths.push_back(random() % (200 * 1024 + 1));
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    Bytes key(32), nonce(24), ad(random() % 120), message(n);
    for (Bytes* bytes : {&key, &nonce, &ad, &message}) {
      // An empty vector's data() may be null, which randombytes_buf refuses.
      if (!bytes->empty()) randombytes_buf(bytes->data(), bytes->size());
    }

    Bytes reference(n + 16);
    unsigned long long reference_length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reference.data(), &reference_length, message.data(), n, ad.data(),
                                               ad.size(), nullptr, nonce.data(), key.data());
    const std::span<const std::uint8_t, 32> key_span(key.data(), 32);
    const std::span<const std::uint8_t, 16> head(nonce.data(), 16);
    const std::span<const std::uint8_t, 8> tail(nonce.data() + 16, 8);

    auto sealer = XChaCha20Poly1305::create(key_span, head, XChaCha20Poly1305::Direction::seal);
    ASSERT_TRUE(sealer);
    Bytes data = message;
    std::array<std::uint8_t, 16> tag{};
    ASSERT_TRUE(sealer->seal(tail, ad, data, tag));
    data.insert(data.end(), tag.begin(), tag.end());
    ASSERT_EQ(data, reference);

    auto opener = XChaCha20Poly1305::create(key_span, head, XChaCha20Poly1305::Direction::open);
    ASSERT_TRUE(opener);
    Bytes body = slice(reference, 0, n);
    const std::span<const std::uint8_t, 16> reference_tag(reference.data() + n, 16);
    ASSERT_TRUE(opener->open(tail, ad, body, reference_tag));
    EXPECT_EQ(body, message);

    // A damaged tag fails and leaves no unverified plaintext behind.
    Bytes damaged = slice(reference, 0, n);
    std::array<std::uint8_t, 16> bad_tag{};
    std::copy(reference_tag.begin(), reference_tag.end(), bad_tag.begin());
    bad_tag[random() % 16] ^= 1;
    const auto refused = opener->open(tail, ad, damaged, bad_tag);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::DecryptionFailed);
    EXPECT_TRUE(std::all_of(damaged.begin(), damaged.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

}  // namespace
