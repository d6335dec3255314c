#pragma once
// The register of download temporaries and the single-instance lock that
// guards it ("download-temps.lock" in the data folder).
//
// Interim form: open takes the lock and holds it for the life of the
// process; the register itself comes with the download work.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace velun_lib::download_storage {

class DownloadStorage {
 public:
  // Creates the data folder if needed and takes a non-blocking exclusive lock
  // on "download-temps.lock" in it. The error is an input/output error's
  // display text; "Inna instancja Velun używa rejestru pobierania." when
  // another process holds the lock.
  static std::expected<std::shared_ptr<DownloadStorage>, std::string> open(const std::filesystem::path& cache_dir,
                                                                           const std::filesystem::path& data_dir);
  explicit DownloadStorage(int lock_fd) : lock_fd_(lock_fd) {}
  ~DownloadStorage();
  DownloadStorage(const DownloadStorage&) = delete;
  DownloadStorage& operator=(const DownloadStorage&) = delete;

 private:
  int lock_fd_;
};

}  // namespace velun_lib::download_storage
