// Throughput of the encrypted content stream beside raw OpenSSL
// ChaCha20-Poly1305 on the same buffers in the same run, and the stream's
// peak memory at two content sizes. Prints its figures; not a test.
//
//   bench_crypto_stream [GiB]      (default 1)
//
// "raw" does exactly the cipher work the format needs (HChaCha20 subkey, one
// ChaCha20-Poly1305 seal or open per 64 KiB chunk with its nonce and
// associated data) straight from the input buffer into the output, with no
// stream machinery: no source or sink, no look-ahead, no copies. Two
// outputs are measured:
// - a bounded 1 MiB ring, reused: the content comes from memory and memory
//   use does not grow with the size (the stream's own figure);
// - a buffer as large as the content: also pays for writing it to memory.
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velun_crypto/stream.hpp"

namespace {

namespace stream = velun_crypto::stream;
using velun_crypto::error::IoError;
using velun_crypto::keys::FileKey;
using Clock = std::chrono::steady_clock;

constexpr std::string_view content_id = "6f1c2a4e-0b7d-4c1e-9a53-2d8f0e4b7c91";
constexpr std::size_t chunk = stream::chunk_size;
constexpr std::size_t sealed = chunk + stream::tag_size;
constexpr int rounds = 3;

// Peak resident memory of this process so far, in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// Where output goes: a span of `n` bytes to fill next, either the next part
// of one large buffer or the next free place of a small reused ring.
class Output {
 public:
  explicit Output(std::span<std::uint8_t> memory, bool ring) : memory_(memory), ring_(ring) {}
  std::span<std::uint8_t> next(std::size_t n) {
    if (ring_ && position_ + n > memory_.size()) position_ = 0;
    if (position_ + n > memory_.size()) return {};
    const auto out = memory_.subspan(position_, n);
    position_ += n;
    return out;
  }

 private:
  std::span<std::uint8_t> memory_;
  bool ring_;
  std::size_t position_ = 0;
};

class OutputSink final : public stream::Sink {
 public:
  explicit OutputSink(Output& output) : output_(output) {}
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    const auto out = output_.next(bytes.size());
    if (out.size() != bytes.size()) return std::unexpected(IoError{{}, "bench_output_full"});
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return {};
  }

 private:
  Output& output_;
};

class DiscardSink final : public stream::Sink {
 public:
  std::expected<void, IoError> write_all(std::span<const std::uint8_t>) override { return {}; }
};

// Produces `size` bytes of a fixed pattern without holding them.
class PatternSource final : public stream::Source {
 public:
  explicit PatternSource(std::uint64_t size) : left_(size) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
    std::memset(buffer.data(), 0x5A, n);
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
};

struct EvpFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The format's cipher work done directly with OpenSSL, chunk by chunk.
class RawChunks {
 public:
  RawChunks(const FileKey& key, std::span<const std::uint8_t> header, bool encrypt)
      : context_(EVP_CIPHER_CTX_new()), header_(header.begin(), header.end()) {
    ad_ = stream::associated_data(header, content_id);
    std::array<std::uint8_t, 32> subkey{};
    crypto_core_hchacha20(subkey.data(), header.data() + 5, key.bytes().data(), nullptr);
    ok_ = context_ && EVP_CipherInit_ex(context_.get(), EVP_chacha20_poly1305(), nullptr, subkey.data(), nullptr,
                                        encrypt ? 1 : 0) == 1;
    sodium_memzero(subkey.data(), subkey.size());
  }

  // Seals `plain` chunk by chunk, each chunk and tag into output.next().
  bool seal_all(std::span<const std::uint8_t> plain, Output& output) {
    const std::size_t chunks = std::max<std::size_t>(1, (plain.size() + chunk - 1) / chunk);
    for (std::size_t c = 0; c < chunks && ok_; ++c) {
      const std::size_t n = std::min(chunk, plain.size() - c * chunk);
      const auto out = output.next(n + 16);
      ok_ = out.size() == n + 16 && start(c, c + 1 == chunks) && update(out.data(), plain.data() + c * chunk, n) &&
            finish(out.data() + n) &&
            EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + n) == 1;
    }
    return ok_;
  }

  // Opens the chunks after the header, each plaintext into output.next().
  bool open_all(std::span<const std::uint8_t> body, Output& output) {
    const std::size_t chunks = std::max<std::size_t>(1, (body.size() + sealed - 1) / sealed);
    for (std::size_t c = 0; c < chunks && ok_; ++c) {
      const std::size_t n = std::min(sealed, body.size() - c * sealed) - 16;
      const std::uint8_t* in = body.data() + c * sealed;
      const auto out = output.next(n);
      std::array<std::uint8_t, 16> tag;
      std::memcpy(tag.data(), in + n, 16);
      ok_ = out.size() == n && start(c, c + 1 == chunks) &&
            EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1 &&
            update(out.data(), in, n) && finish(out.data() + n);
    }
    return ok_;
  }

 private:
  bool start(std::size_t counter, bool last) {
    std::array<std::uint8_t, 12> iv{};
    std::memcpy(iv.data() + 4, header_.data() + 5 + 16, 3);
    for (int i = 0; i < 4; ++i) iv[7 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    iv[11] = last ? 1 : 0;
    int length = 0;
    return EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, iv.data(), -1) == 1 &&
           EVP_CipherUpdate(context_.get(), nullptr, &length, ad_.data(), static_cast<int>(ad_.size())) == 1;
  }
  bool update(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    int length = 0;
    return n == 0 || EVP_CipherUpdate(context_.get(), out, &length, in, static_cast<int>(n)) == 1;
  }
  bool finish(std::uint8_t* out) {
    int length = 0;
    return EVP_CipherFinal_ex(context_.get(), out, &length) == 1;
  }

  std::unique_ptr<EVP_CIPHER_CTX, EvpFree> context_;
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> ad_;
  bool ok_ = false;
};

template <class F>
double best_gbps(std::uint64_t bytes, F&& run) {
  double best = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!run()) {
      std::fprintf(stderr, "bench run failed\n");
      std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(bytes) / seconds / 1e9);
  }
  return best;
}

// Encrypts a generated content into a pipe on one thread and decrypts it on
// this one into a sink that drops it: the stream's working memory alone.
bool pipe_round_trip(const FileKey& key, std::uint64_t size) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  bool encrypted = false;
  std::thread writer([&] {
    PatternSource source(size);
    stream::FdSink sink(fds[1]);
    encrypted = stream::encrypt_stream(key, content_id, source, sink).has_value();
    close(fds[1]);
  });
  stream::FdSource source(fds[0]);
  DiscardSink sink;
  const auto read = stream::decrypt_stream(key, content_id, source, sink);
  writer.join();
  close(fds[0]);
  return encrypted && read && *read == size;
}

void print_row(const char* what, double stream_gbps, double raw_gbps) {
  std::printf("  %-26s stream %5.2f GB/s   raw %5.2f GB/s   ratio %.2f\n", what, stream_gbps, raw_gbps,
              stream_gbps / raw_gbps);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const std::uint64_t size = gib << 30;
  if (sodium_init() < 0) return 1;
  auto key = FileKey::try_generate();
  if (!key) return 1;

  // Memory first, before the large buffers below raise the peak.
  std::printf("peak RSS at start: %.1f MiB\n", peak_rss_mib());
  for (std::uint64_t mib : {64ULL, 4096ULL}) {
    if (!pipe_round_trip(*key, mib << 20)) return 1;
    std::printf("peak RSS after encrypt | decrypt of %4llu MiB through a pipe: %.1f MiB\n",
                static_cast<unsigned long long>(mib), peak_rss_mib());
  }

  std::vector<std::uint8_t> plain(size), stored(stream::encrypted_size(size).value()), full(stored.size());
  std::vector<std::uint8_t> ring(1 << 20);
  for (std::size_t i = 0; i < plain.size(); i += 4096) plain[i] = static_cast<std::uint8_t>(i >> 12);
  {
    stream::MemorySource source(plain);
    Output output(stored, false);
    OutputSink sink(output);
    if (!stream::encrypt_stream(*key, content_id, source, sink)) return 1;
  }
  const std::span<const std::uint8_t> header = std::span(stored).first(stream::header_size);
  const std::span<const std::uint8_t> body = std::span(stored).subspan(stream::header_size);
  std::fill(full.begin(), full.end(), 0);  // touch every page before timing

  std::printf("\n%llu GiB from memory, best of %d runs, GB/s of plaintext (1e9 bytes/s)\n",
              static_cast<unsigned long long>(gib), rounds);
  for (const bool to_ring : {true, false}) {
    const std::span<std::uint8_t> target = to_ring ? std::span(ring) : std::span(full);
    const auto stream_encrypt = best_gbps(size, [&] {
      stream::MemorySource source(plain);
      Output output(target, to_ring);
      OutputSink sink(output);
      return stream::encrypt_stream(*key, content_id, source, sink).has_value();
    });
    const auto raw_encrypt = best_gbps(size, [&] {
      Output output(target, to_ring);
      return RawChunks(*key, header, true).seal_all(plain, output);
    });
    const auto stream_decrypt = best_gbps(size, [&] {
      stream::MemorySource source(stored);
      Output output(target, to_ring);
      OutputSink sink(output);
      const auto read = stream::decrypt_stream(*key, content_id, source, sink);
      return read && *read == size;
    });
    const auto raw_decrypt = best_gbps(size, [&] {
      Output output(target, to_ring);
      return RawChunks(*key, header, false).open_all(body, output);
    });
    print_row(to_ring ? "encrypt into a 1 MiB ring" : "encrypt into a full buffer", stream_encrypt, raw_encrypt);
    print_row(to_ring ? "decrypt into a 1 MiB ring" : "decrypt into a full buffer", stream_decrypt, raw_decrypt);
  }
  std::printf("peak RSS at end: %.1f MiB (content, stored form and full output buffers included)\n",
              peak_rss_mib());
  return 0;
}
