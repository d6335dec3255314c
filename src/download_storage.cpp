/*
 * Creates the data folder and takes an exclusive flock on a file in it without waiting. The
 * DownloadStorage object owns the locked descriptor, so the lock lasts as long as the object.
 */
#include "download_storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velun_lib::download_storage {
namespace {

constexpr const char* lock_name = "download-temps.lock";
constexpr const char* another_instance = "Inna instancja Velun używa rejestru pobierania.";

std::string io_error(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<std::shared_ptr<DownloadStorage>, std::string> DownloadStorage::open(const std::filesystem::path&,
                                                                                   const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Close-on-exec: a restarted image must not inherit the lock.
  const int fd = ::open((data_dir / lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(io_error(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // EWOULDBLOCK means that the lock is held elsewhere; other errors keep the system's text.
    return std::unexpected(error == EWOULDBLOCK ? std::string(another_instance) : io_error(error));
  }
  return std::make_shared<DownloadStorage>(fd);
}

DownloadStorage::~DownloadStorage() {
  // Closing the descriptor releases the lock; the file itself stays and is opened again next time.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace velun_lib::download_storage
