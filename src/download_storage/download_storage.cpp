#include "download_storage/download_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "uuid/uuid.hpp"

namespace velun_lib::download_storage {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* lock_name = "download-temps.lock";
constexpr const char* register_name = "download-temps.json";
constexpr const char* another_instance = "Inna instancja Velun używa rejestru pobierania.";
constexpr const char* closed_file = "Plik jest już zamknięty.";
constexpr const char* poisoned = "Rejestr plików tymczasowych jest niedostępny.";
constexpr const char* sweep_pending = "Nie udało się jeszcze usunąć pliku tymczasowego pobierania.";
constexpr const char* drop_pending = "Nie udało się usunąć pliku tymczasowego; sprzątanie zostanie ponowione przy starcie.";
constexpr const char* published_pending = "Opublikowano plik; kopia tymczasowa pozostaje w rejestrze do sprzątania.";
constexpr const char* forget_failed = "Nie udało się zaktualizować rejestru po opublikowaniu pliku.";

std::string io_error(int error) { return std::error_code(error, std::generic_category()).message(); }
void warn(const char* line) { std::fprintf(stderr, "%s\n", line); }

// The device number as the system reports it for the file: a signed 32-bit
// value widened with its sign.
std::uint64_t device_of(const struct stat& status) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(status.st_dev)));
}

Identity identity_of(const struct stat& status) { return {device_of(status), status.st_ino, false}; }

// The regular file at path is still the one registered.
bool same_file(const struct stat& status, const Identity& identity) {
  return S_ISREG(status.st_mode) && device_of(status) == identity.device && status.st_ino == identity.inode &&
         !identity.created;
}

// lstat: 0 when found, else the error number.
int status_of(const std::string& path, struct stat& status) { return ::lstat(path.c_str(), &status) == 0 ? 0 : errno; }

std::uint64_t unsigned_of(const json& value, const char* what) {
  if (!value.is_number_unsigned()) throw std::invalid_argument(std::string("invalid ") + what);
  return value.get<std::uint64_t>();
}

Identity identity_from(const json& value) {
  Identity identity;
  const json* created = nullptr;
  if (value.is_array()) {
    if (value.size() != 3) throw std::invalid_argument("invalid identity");
    identity.device = unsigned_of(value[0], "device");
    identity.inode = unsigned_of(value[1], "inode");
    created = &value[2];
  } else if (value.is_object()) {
    if (!value.contains("device") || !value.contains("inode")) throw std::invalid_argument("missing device or inode");
    identity.device = unsigned_of(value["device"], "device");
    identity.inode = unsigned_of(value["inode"], "inode");
    if (value.contains("created")) created = &value["created"];
  } else {
    throw std::invalid_argument("invalid identity");
  }
  if (created && !created->is_null()) {
    // Up to 128 bits: a larger integer reads as a float here.
    if (!created->is_number_unsigned() && !(created->is_number_float() && created->get<double>() >= 0))
      throw std::invalid_argument("invalid created");
    identity.created = true;
  }
  return identity;
}

Entry entry_from(const json& value) {
  Entry entry;
  const json* reservation = nullptr;
  if (value.is_array()) {
    if (value.size() != 2) throw std::invalid_argument("invalid entry");
    entry.identity = identity_from(value[0]);
    reservation = &value[1];
  } else if (value.is_object()) {
    if (!value.contains("identity") || !value.contains("reservation"))
      throw std::invalid_argument("missing identity or reservation");
    entry.identity = identity_from(value["identity"]);
    reservation = &value["reservation"];
  } else {
    throw std::invalid_argument("invalid entry");
  }
  if (!reservation->is_boolean()) throw std::invalid_argument("invalid reservation");
  entry.reservation = reservation->get<bool>();
  return entry;
}

std::string serialise(const TempJournal::Entries& entries) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [path, entry] : entries) {
    nlohmann::ordered_json identity;
    identity["device"] = entry.identity.device;
    identity["inode"] = entry.identity.inode;
    identity["created"] = nullptr;
    nlohmann::ordered_json value;
    value["identity"] = std::move(identity);
    value["reservation"] = entry.reservation;
    root[path] = std::move(value);
  }
  return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

// The whole file; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  if (fd < 0) return std::unexpected(io_error(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(io_error(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced) return std::unexpected(io_error(error));
  return {};
}

// The leftovers of earlier runs in "downloads": regular files named by a
// UUID and ".network".
std::expected<void, std::string> remove_network_leftovers(const fs::path& downloads) {
  DIR* dir = ::opendir(downloads.c_str());
  if (!dir) return std::unexpected(io_error(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return std::unexpected(io_error(errno));
      return {};
    }
    const std::string_view name = entry->d_name;
    if (!name.ends_with(".network") || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) continue;
    if (!uuid::parse(name.substr(0, name.size() - std::string_view(".network").size()))) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(io_error(errno));
      type = S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_REG) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
  }
}

std::expected<int, std::string> take_lock(const fs::path& data_dir) {
  // Close-on-exec: a restarted image must not inherit the lock.
  const int fd = ::open((data_dir / lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected(another_instance);
  }
  return fd;
}

}  // namespace

std::expected<TempJournal::Entries, std::string> parse_register(std::string_view text) {
  // Duplicate keys are an error at every level.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == json::parse_event_t::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  try {
    const json root = json::parse(text, watch);
    if (duplicate) return std::unexpected("duplicate key in the register");
    if (!root.is_object()) return std::unexpected("the register is not an object");
    TempJournal::Entries entries;
    for (const auto& [path, value] : root.items()) entries.emplace(path, entry_from(value));
    return entries;
  } catch (const json::exception& error) {
    return std::unexpected(error.what());
  } catch (const std::invalid_argument& error) {
    return std::unexpected(error.what());
  }
}

TempJournal::TempJournal(fs::path path, Entries entries, int lock_fd)
    : path_(std::move(path)), entries_(std::move(entries)), lock_fd_(lock_fd) {}

TempJournal::~TempJournal() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

TempJournal::Entries TempJournal::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::expected<void, std::string> TempJournal::save(const Entries& entries) const {
  const fs::path next = path_.string() + ".next";
  const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(errno));
  const bool written = write_all(fd, serialise(entries)) && ::fsync(fd) == 0;
  const int error = errno;
  if (::close(fd) != 0 && written) return std::unexpected(io_error(errno));
  if (!written) return std::unexpected(io_error(error));
  if (::rename(next.c_str(), path_.c_str()) != 0) return std::unexpected(io_error(errno));
  return sync_folder(path_.parent_path());
}

std::expected<void, std::string> TempJournal::sweep() {
  std::lock_guard lock(mutex_);
  Entries kept;
  for (const auto& [path, entry] : entries_) {
    struct stat status {};
    const int error = status_of(path, status);
    if (error == ENOENT) {
      struct stat parent {};
      if (::stat(fs::path(path).parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)) continue;
      warn(sweep_pending);
      kept.emplace(path, entry);
    } else if (error != 0) {
      warn(sweep_pending);
      kept.emplace(path, entry);
    } else if (same_file(status, entry.identity) && (!entry.reservation || status.st_size == 0)) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        warn(sweep_pending);
        kept.emplace(path, entry);
      }
    }
    // Otherwise the name now belongs to another file: leave it alone.
  }
  if (auto saved = save(kept); !saved) return saved;
  entries_ = std::move(kept);
  return {};
}

std::expected<void, std::string> TempJournal::insert(const std::string& path, const Entry& entry) {
  std::lock_guard lock(mutex_);
  Entries next = entries_;
  next.insert_or_assign(path, entry);
  if (auto saved = save(next); !saved) return saved;
  entries_ = std::move(next);
  return {};
}

std::expected<void, std::string> TempJournal::forget(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(path);
  if (found == entries_.end()) return save(entries_);
  Entries next = entries_;
  next.erase(path);
  if (auto saved = save(next); !saved) return saved;
  entries_ = std::move(next);
  return {};
}

bool TempJournal::is_empty() {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::expected<std::unique_ptr<TrackedFile>, std::string> TempJournal::create(const std::shared_ptr<TempJournal>& journal,
                                                                             const fs::path& path, bool reservation) {
  // The file is made without a name first, so that it can be registered
  // before it appears: a process killed in between leaves neither a file
  // nor an entry. Volumes without unnamed files get the name at once.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return std::unexpected(io_error(EEXIST));
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool unnamed = fd >= 0;
  if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(io_error(errno));
  if (!unnamed) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(io_error(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(io_error(error));
  }
  const Identity identity = identity_of(status);
  auto tracked = std::make_unique<TrackedFile>(identity, reservation, path.string(), journal, fd);
  // On failure the tracked file is dropped, which removes a named file
  // again and forgets the entry.
  if (auto inserted = journal->insert(path.string(), Entry{identity, reservation}); !inserted)
    return std::unexpected(inserted.error());
  if (unnamed) {
    // Linking fails when the name exists, which keeps the creation exclusive.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return std::unexpected(io_error(errno));
  }
  return tracked;
}

TrackedFile::TrackedFile(Identity identity, bool reservation, std::string path, std::shared_ptr<TempJournal> journal,
                         int fd)
    : identity_(identity), reservation_(reservation), path_(std::move(path)), journal_(std::move(journal)), fd_(fd) {}

std::expected<int, std::string> TrackedFile::file() const {
  if (fd_ < 0) return std::unexpected(closed_file);
  return fd_;
}

void TrackedFile::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::string> TrackedFile::prepare_publish() {
  if (fd_ < 0) return std::unexpected(closed_file);
  const bool synced = ::fsync(fd_) == 0;
  const int error = errno;
  const bool closed = ::close(fd_) == 0;
  const int close_error = errno;
  fd_ = -1;
  if (!synced) return std::unexpected(io_error(error));
  if (!closed) return std::unexpected(io_error(close_error));
  return {};
}

void TrackedFile::published() {
  published_ = true;
  if (!reservation_) {
    struct stat status {};
    const int error = status_of(path_, status);
    if (error != 0 && error != ENOENT) {
      warn(published_pending);
      return;
    }
    if (error == 0 && same_file(status, identity_) && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      warn(published_pending);
      return;
    }
  }
  if (!journal_->forget(path_)) warn(forget_failed);
}

TrackedFile::~TrackedFile() {
  close_file();
  if (published_) return;
  struct stat status {};
  const int error = status_of(path_, status);
  bool keep = error != 0 && error != ENOENT;
  if (error == 0 && same_file(status, identity_) && ::unlink(path_.c_str()) != 0 && errno != ENOENT) keep = true;
  if (keep || !journal_->forget(path_)) warn(drop_pending);
}

std::expected<std::shared_ptr<DownloadStorage>, std::string> DownloadStorage::open(const fs::path& cache_dir,
                                                                                   const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path downloads = cache_dir / "downloads";
  // Start-up reports an unusable cache folder as "file_io", whichever part
  // of start-up meets it first.
  fs::create_directories(downloads, ec);
  if (ec) return std::unexpected("file_io");
  auto lock_fd = take_lock(data_dir);
  if (!lock_fd) return std::unexpected(lock_fd.error());
  const fs::path register_path = data_dir / register_name;
  auto text = read_text(register_path);
  if (!text) {
    ::close(*lock_fd);
    return std::unexpected(text.error());
  }
  auto entries = *text ? parse_register(**text) : TempJournal::Entries{};
  if (!entries) {
    ::close(*lock_fd);
    return std::unexpected(entries.error());
  }
  // From here the journal owns the lock.
  auto journal = std::make_shared<TempJournal>(register_path, std::move(*entries), *lock_fd);
  if (auto swept = journal->sweep(); !swept) return std::unexpected(swept.error());
  if (auto removed = remove_network_leftovers(downloads); !removed) return std::unexpected(removed.error());
  return std::make_shared<DownloadStorage>(downloads, std::move(journal));
}

std::expected<void, std::string> check_space(std::uint64_t size, std::uint64_t free_temp,
                                             std::uint64_t free_destination) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected("download_no_space");
  if (free_temp < 2 * size || free_destination < 2 * size) return std::unexpected("download_no_space");
  return {};
}

std::expected<std::uint64_t, std::string> available_space(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected("file_io");
  struct statvfs status {};
  if (::statvfs(path.c_str(), &status) != 0) return std::unexpected("free_space_unavailable");
  const unsigned __int128 bytes = static_cast<unsigned __int128>(status.f_bavail) * status.f_frsize;
  return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(bytes);
}

}  // namespace velun_lib::download_storage
