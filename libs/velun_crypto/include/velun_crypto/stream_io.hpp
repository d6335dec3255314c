#pragma once
// What the encrypted stream reads from and writes to: a source read up to a
// given number of bytes at a time, a sink written a whole run of bytes at a
// time. Both report failures as IoError values.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velun_crypto/error.hpp"

namespace velun_crypto::stream {

class Source {
 public:
  virtual ~Source() = default;
  // Places up to buffer.size() bytes at the start of `buffer` and returns how
  // many; 0 means the end of the data. A read interrupted by a signal may be
  // reported as an error with std::errc::interrupted: the caller repeats it.
  virtual std::expected<std::size_t, error::IoError> read(std::span<std::uint8_t> buffer) = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all of `bytes`, or fails. A sink that is told to stop (a
  // cancelled transfer) fails its next write.
  virtual std::expected<void, error::IoError> write_all(std::span<const std::uint8_t> bytes) = 0;
};

// Reads an open file descriptor, which stays the caller's to close.
class FdSource final : public Source {
 public:
  explicit FdSource(int fd) noexcept : fd_(fd) {}
  std::expected<std::size_t, error::IoError> read(std::span<std::uint8_t> buffer) override;

 private:
  int fd_;
};

// Writes an open file descriptor, which stays the caller's to close;
// interrupted and short writes are continued.
class FdSink final : public Sink {
 public:
  explicit FdSink(int fd) noexcept : fd_(fd) {}
  std::expected<void, error::IoError> write_all(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

// Reads a byte range that outlives the source.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  std::expected<std::size_t, error::IoError> read(std::span<std::uint8_t> buffer) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

// Appends to a vector that outlives the sink.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
  std::expected<void, error::IoError> write_all(std::span<const std::uint8_t> bytes) override;

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace velun_crypto::stream
