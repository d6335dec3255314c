#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "system.hpp"

namespace velun_platform::files {

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Fd::release() noexcept { return std::exchange(fd_, -1); }

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> Fd::close() {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close is interrupted: retrying
  // could close a descriptor another thread has just been given.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return std::unexpected(system::last_error("close", ""));
  return {};
}

Result<Fd> Fd::duplicate() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(system::last_error("duplicate", ""));
  return Fd(copy);
}

}  // namespace velun_platform::files
