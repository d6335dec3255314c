// Throughput of the encrypted content stream beside raw OpenSSL
// ChaCha20-Poly1305 on the same buffers, and the stream's peak memory at two
// content sizes. Prints its figures; run it on a quiet machine.
//
//   bench_crypto_stream [GiB]      (default 1)
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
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
constexpr int rounds = 3;

// Peak resident memory of this process so far, in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// Writes into a preallocated byte range; never grows.
class SpanSink final : public stream::Sink {
 public:
  explicit SpanSink(std::span<std::uint8_t> out) : out_(out) {}
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > out_.size() - used_) return std::unexpected(IoError{{}, "bench_buffer_full"});
    std::memcpy(out_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }

 private:
  std::span<std::uint8_t> out_;
  std::size_t used_ = 0;
};

class DiscardSink final : public stream::Sink {
 public:
  std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes) override {
    total += bytes.size();
    return {};
  }
  std::uint64_t total = 0;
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

// One pass of OpenSSL's ChaCha20-Poly1305 over the whole buffer (one nonce,
// one tag): the library's own speed, with no chunking at all.
bool raw_pass(bool encrypt, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
              std::span<std::uint8_t, 16> tag) {
  std::unique_ptr<EVP_CIPHER_CTX, EvpFree> ctx(EVP_CIPHER_CTX_new());
  const std::uint8_t key[32] = {1}, iv[12] = {2};
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key, iv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1) return false;
  constexpr std::size_t step = std::size_t{1} << 30;  // EVP takes int lengths
  int length = 0;
  for (std::size_t offset = 0; offset < in.size(); offset += step) {
    const int n = static_cast<int>(std::min(step, in.size() - offset));
    if (EVP_CipherUpdate(ctx.get(), out.data() + offset, &length, in.data() + offset, n) != 1) return false;
  }
  if (EVP_CipherFinal_ex(ctx.get(), out.data(), &length) != 1) return false;
  return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1;
}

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
// this one into a sink that only counts: the stream's working memory alone.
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

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t gib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  const std::uint64_t size = gib << 30;
  auto key = FileKey::try_generate();
  if (!key) return 1;

  // Memory first, before the large buffers below raise the peak.
  std::printf("peak RSS at start: %.1f MiB\n", peak_rss_mib());
  for (std::uint64_t mib : {64ULL, 4096ULL}) {
    if (!pipe_round_trip(*key, mib << 20)) return 1;
    std::printf("peak RSS after encrypt|decrypt of %5llu MiB through a pipe: %.1f MiB\n",
                static_cast<unsigned long long>(mib), peak_rss_mib());
  }

  std::vector<std::uint8_t> plain(size), cipher(stream::encrypted_size(size).value());
  for (std::size_t i = 0; i < plain.size(); i += 4096) plain[i] = static_cast<std::uint8_t>(i >> 12);
  std::fill(cipher.begin(), cipher.end(), 0);  // touch every page before timing
  std::array<std::uint8_t, 16> tag{};

  const double raw_encrypt =
      best_gbps(size, [&] { return raw_pass(true, plain, std::span(cipher).first(size), tag); });
  const double raw_decrypt =
      best_gbps(size, [&] { return raw_pass(false, std::span(cipher).first(size), plain, tag); });
  const double stream_encrypt = best_gbps(size, [&] {
    stream::MemorySource source(plain);
    SpanSink sink(cipher);
    return stream::encrypt_stream(*key, content_id, source, sink).has_value();
  });
  const double stream_decrypt = best_gbps(size, [&] {
    stream::MemorySource source(cipher);
    SpanSink sink(plain);
    const auto read = stream::decrypt_stream(*key, content_id, source, sink);
    return read && *read == size;
  });

  std::printf("\n%llu GiB memory to memory, best of %d runs (GB/s = 1e9 plaintext bytes per second)\n",
              static_cast<unsigned long long>(gib), rounds);
  std::printf("  %-8s  stream %6.2f GB/s   raw OpenSSL ChaCha20-Poly1305 %6.2f GB/s   ratio %.2f\n", "encrypt",
              stream_encrypt, raw_encrypt, stream_encrypt / raw_encrypt);
  std::printf("  %-8s  stream %6.2f GB/s   raw OpenSSL ChaCha20-Poly1305 %6.2f GB/s   ratio %.2f\n", "decrypt",
              stream_decrypt, raw_decrypt, stream_decrypt / raw_decrypt);
  std::printf("peak RSS at end: %.1f MiB (the two %llu GiB buffers included)\n", peak_rss_mib(),
              static_cast<unsigned long long>(gib));
  return 0;
}
