// Durable replacement through a temporary sibling.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <utility>

#include "system.hpp"

namespace velun_platform::files {
namespace {

struct Target {
  Fd folder;
  std::string name;
};

// The folder holding the target, open, and the target's name in it.
Result<Target> split(const Place& target) {
  if (target.folder() != nullptr) {
    if (!system::one_component(target.name())) return std::unexpected(system::refused("replace", target.name()));
    auto folder = target.folder()->duplicate();
    if (!folder) return std::unexpected(folder.error());
    return Target{std::move(*folder), target.name()};
  }
  const std::filesystem::path path(target.name());
  const std::string name = path.filename().native();
  if (path.native().find('\0') != std::string::npos || !system::one_component(name))
    return std::unexpected(system::refused("replace", target.name()));
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The path's own folders are followed as the system resolves any path.
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system::last_error("open folder", parent.native()));
  return Target{Fd(fd), name};
}

}  // namespace

Result<Replacement> Replacement::begin(const Place& target, std::string_view temporary, std::uint32_t permissions) {
  auto split_target = split(target);
  if (!split_target) return std::unexpected(split_target.error());
  if (!system::one_component(temporary) || temporary == split_target->name)
    return std::unexpected(system::refused("replace", temporary));
  const std::string temp(temporary);
  const int fd = ::openat(split_target->folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions));
  if (fd < 0) return std::unexpected(system::last_error("open", temp));
  return Replacement(std::move(split_target->folder), std::move(split_target->name), temp, Fd(fd));
}

Replacement::Replacement(Replacement&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      pending_(std::exchange(other.pending_, false)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temporary_ = std::move(other.temporary_);
    file_ = std::move(other.file_);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() noexcept {
  file_.reset();
  if (pending_) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  pending_ = false;
}

Result<void> Replacement::write(std::span<const std::uint8_t> bytes) {
  if (!pending_ || !file_) return std::unexpected(system::error(EBADF, "write", temporary_));
  if (auto written = write_all(file_, bytes); !written) {
    return std::unexpected(system::error(written.error().code, "write", temporary_));
  }
  return {};
}

Result<void> Replacement::commit() {
  if (!pending_ || !file_) return std::unexpected(system::error(EBADF, "replace", name_));
  if (::fsync(file_.get()) != 0) return std::unexpected(system::last_error("sync", temporary_));
  if (auto closed = file_.close(); !closed) return std::unexpected(system::error(closed.error().code, "close", temporary_));
  if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0)
    return std::unexpected(system::last_error("rename", temporary_));
  pending_ = false;
  if (::fsync(folder_.get()) != 0) return std::unexpected(system::last_error("sync folder of", name_));
  return {};
}

Result<void> replace(const Place& target, std::string_view temporary, std::span<const std::uint8_t> content,
                     std::uint32_t permissions) {
  auto replacement = Replacement::begin(target, temporary, permissions);
  if (!replacement) return std::unexpected(replacement.error());
  if (auto written = replacement->write(content); !written) return written;
  return replacement->commit();
}

}  // namespace velun_platform::files
