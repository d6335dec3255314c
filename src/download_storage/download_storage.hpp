#pragma once
// The ground of download temporaries: the private cache folder "downloads"
// for the raw network data of running downloads, the durable register
// "download-temps.json" of the other temporaries a download creates (each
// with the device and inode it had when created, so a clean-up removes only
// that very file), and the lock "download-temps.lock" that makes this the
// only running instance.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "owned_folder/owned_folder.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::download_storage {

// Which file an entry registered. Stored as {"device", "inode", "created"}:
// "created" is the file's birth time in nanoseconds since the Unix epoch
// where the file system reported one when the file was made, else null. An
// entry is acted on only while the file at its path has the same device and
// inode and, when "created" is a number, that very birth time; so a removed
// file whose inode number was given to a new file is never taken for it.
// Any other number there (one no birth time can equal, or a birth time the
// file system no longer reports) means the entry is never acted on, as
// registers written before birth times were kept also read it.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::uint64_t> created;
  // A "created" number that cannot be a birth time (a fraction, or beyond
  // 64 bits), kept as read: the entry is never acted on.
  std::optional<double> unmatched;
};

struct Entry {
  Identity identity;
  // When true, publishing only forgets the entry, and the sweep removes the
  // file only while it is empty.
  bool reservation = false;
};

class TrackedFile;

// Told each durable step of the register and of the files it tracks once it
// is done ("entry registered", "part synced", ...), downloads that use the
// register included. Empty in the program; crash tests stop the process at
// each step in turn.
using DurableSteps = std::function<void(std::string_view step)>;

// The register of download temporaries. Every operation holds the mutex for
// its whole length, its file syncs included.
class TempJournal : public std::enable_shared_from_this<TempJournal> {
 public:
  using Entries = std::map<std::string, Entry>;

  // The journal holds the lock for as long as it lives.
  TempJournal(std::filesystem::path path, Entries entries, velun_platform::files::Fd lock, DurableSteps steps = {});
  TempJournal(const TempJournal&) = delete;
  TempJournal& operator=(const TempJournal&) = delete;

  // Creates the file exclusively and registers it. The error is a message.
  static std::expected<std::unique_ptr<TrackedFile>, std::string> create(const std::shared_ptr<TempJournal>& journal,
                                                                         const std::filesystem::path& path,
                                                                         bool reservation);
  std::expected<void, std::string> forget(const std::string& path);
  bool is_empty();
  // Removes the registered files that are still the ones created, drops the
  // entries that are done with, and saves what is left.
  std::expected<void, std::string> sweep();

  const std::filesystem::path& path() const { return path_; }
  Entries entries();
  // Reports a durable step to the hook the register was opened with.
  void reached(std::string_view step) const {
    if (steps_) steps_(step);
  }

 private:
  std::expected<void, std::string> save(const Entries& entries) const;
  std::expected<void, std::string> insert(const std::string& path, const Entry& entry);

  std::filesystem::path path_;
  std::mutex mutex_;
  Entries entries_;
  velun_platform::files::Fd lock_;
  DurableSteps steps_;
};

// One registered temporary. Dropping it removes the file and its entry,
// unless it was published.
class TrackedFile {
 public:
  TrackedFile(Identity identity, bool reservation, std::string path, std::shared_ptr<TempJournal> journal,
              velun_platform::files::Fd file);
  ~TrackedFile();
  TrackedFile(const TrackedFile&) = delete;
  TrackedFile& operator=(const TrackedFile&) = delete;

  // The open descriptor's number (the file stays this object's), or "Plik
  // jest już zamknięty." once closed.
  std::expected<int, std::string> file() const;
  // Flushes the file to stable storage and closes it.
  std::expected<void, std::string> prepare_publish();
  // Marks the file published; removes a copy left under the temporary name
  // and forgets the entry. Never fails: problems are written to stderr.
  void published();
  const std::string& path() const { return path_; }

 private:
  friend class TempJournal;  // names the file it created

  Identity identity_;
  bool reservation_;
  std::string path_;
  std::shared_ptr<TempJournal> journal_;
  velun_platform::files::Fd file_;
  bool published_ = false;
};

class DownloadStorage {
 public:
  // Creates the data folder and the cache's private "downloads" folder
  // ("file_io" when that cannot be had, a link in its place included), takes
  // a non-blocking exclusive lock on "download-temps.lock" ("Inna instancja
  // Velun używa rejestru pobierania." when it cannot be taken), reads and
  // sweeps the register and removes the ".network" temporaries an earlier run
  // left in "downloads". The error is a message for the start-up failure.
  static std::expected<std::shared_ptr<DownloadStorage>, std::string> open(const std::filesystem::path& cache_dir,
                                                                           const std::filesystem::path& data_dir,
                                                                           DurableSteps steps = {});
  DownloadStorage(owned_folder::Folder downloads, std::shared_ptr<TempJournal> journal)
      : downloads_(std::move(downloads)), journal_(std::move(journal)) {}

  // The canonical path of "downloads".
  const std::filesystem::path& downloads() const { return downloads_.path; }
  const std::shared_ptr<TempJournal>& journal() const { return journal_; }

  // A new "<uuid>.network" file in "downloads" for a download's raw data,
  // open for reading and writing; removing it is the caller's business.
  velun_platform::files::Result<owned_folder::Created> network_file() const;

 private:
  owned_folder::Folder downloads_;
  std::shared_ptr<TempJournal> journal_;
};

// A download of size bytes needs twice that free where the temporary is
// written and where the file is published; "download_no_space" otherwise.
std::expected<void, std::string> check_space(std::uint64_t size, std::uint64_t free_temp,
                                             std::uint64_t free_destination);

// Free bytes for an ordinary user on the volume of path; "file_io" or
// "free_space_unavailable".
std::expected<std::uint64_t, std::string> available_space(const std::filesystem::path& path);

// Parses the register's text (exposed for tests).
std::expected<TempJournal::Entries, std::string> parse_register(std::string_view text);

}  // namespace velun_lib::download_storage
