/*
 * Connects the stream code to file descriptors and to memory. Sources return what one read yields,
 * with 0 at the end, while sinks take everything they are given or report an error.
 */
#include "velun_crypto/stream_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velun_crypto::stream {

namespace {
error::IoError last_system_error() { return {std::error_code(errno, std::system_category()), {}}; }
}  // namespace

// An interrupted read is returned as an error here; fill recognises it and reads again.
std::expected<std::size_t, error::IoError> FdSource::read(std::span<std::uint8_t> buffer) {
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(last_system_error());
  return static_cast<std::size_t>(n);
}

std::expected<void, error::IoError> FdSink::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    // A write may take only part of the bytes, so the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, error::IoError> MemorySource::read(std::span<std::uint8_t> buffer) {
  const std::size_t n = std::min(buffer.size(), bytes_.size() - offset_);
  // An empty span may have a null pointer, which memcpy does not accept even for zero bytes.
  if (n > 0) std::memcpy(buffer.data(), bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

std::expected<void, error::IoError> VectorSink::write_all(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return {};
}

}  // namespace velun_crypto::stream
