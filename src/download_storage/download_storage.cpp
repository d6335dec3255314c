#include "download_storage/download_storage.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "velun_platform/secret_bytes.hpp"

namespace velun_lib::download_storage {
namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
using json = nlohmann::json;

constexpr const char* lock_name = "download-temps.lock";
constexpr const char* register_name = "download-temps.json";
constexpr const char* register_next = "download-temps.json.next";
constexpr const char* network_folder = "downloads";
constexpr owned_folder::Naming network_naming(".network");
constexpr const char* another_instance = "Inna instancja Velun używa rejestru pobierania.";
constexpr const char* closed_file = "Plik jest już zamknięty.";
constexpr const char* poisoned = "Rejestr plików tymczasowych jest niedostępny.";
constexpr const char* sweep_pending = "Nie udało się jeszcze usunąć pliku tymczasowego pobierania.";
constexpr const char* drop_pending = "Nie udało się usunąć pliku tymczasowego; sprzątanie zostanie ponowione przy starcie.";
constexpr const char* published_pending = "Opublikowano plik; kopia tymczasowa pozostaje w rejestrze do sprzątania.";
constexpr const char* forget_failed = "Nie udało się zaktualizować rejestru po opublikowaniu pliku.";

std::string io_error(int error) { return std::error_code(error, std::generic_category()).message(); }
std::string io_error(const files::Error& error) { return io_error(error.code); }
void warn(const char* line) { std::fprintf(stderr, "%s\n", line); }

bool gone(const files::Error& error) { return error.kind == files::Error::Kind::not_found; }

// The device number as the register stores it: the low 32 bits, read as a
// signed value and widened with its sign.
std::uint64_t device_of(const files::Status& status) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(status.identity.device)));
}

// A birth time in nanoseconds since the Unix epoch; none before the epoch
// or beyond 64 bits.
std::optional<std::uint64_t> nanoseconds_of(const std::optional<files::Time>& birth) {
  constexpr std::uint64_t per_second = 1'000'000'000;
  if (!birth || birth->seconds < 0) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(birth->seconds);
  if (seconds > (std::numeric_limits<std::uint64_t>::max() - birth->nanoseconds) / per_second) return std::nullopt;
  return seconds * per_second + birth->nanoseconds;
}

Identity identity_of(const files::Status& status) {
  return {device_of(status), status.identity.inode, nanoseconds_of(status.identity.birth), std::nullopt};
}

// The regular file at path is still the one registered: the same device and
// inode, and the same birth time when one was registered.
bool same_file(const files::Status& status, const Identity& identity) {
  if (status.kind != files::Kind::regular || device_of(status) != identity.device ||
      status.identity.inode != identity.inode || identity.unmatched)
    return false;
  return !identity.created || nanoseconds_of(status.identity.birth) == identity.created;
}

// The status of what the path names, without following a link there.
files::Result<files::Status> status_of(const std::string& path) { return files::status(fs::path(path)); }

// Removes the file at path, whose status is in hand, while it is still the
// one registered (and, when only_empty, while it is empty); false when the
// removal failed. A file gone meanwhile counts as removed.
bool remove_if_registered(const std::string& path, const files::Status& status, const Identity& identity,
                          bool only_empty) {
  if (!same_file(status, identity) || (only_empty && status.size != 0)) return true;
  const auto removed = files::remove_file(fs::path(path));
  return removed || gone(removed.error());
}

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
    if (created->is_number_unsigned()) {
      identity.created = created->get<std::uint64_t>();
    } else if (created->is_number_float() && created->get<double>() >= 0) {
      identity.unmatched = created->get<double>();
    } else {
      throw std::invalid_argument("invalid created");
    }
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
    if (entry.identity.created) {
      identity["created"] = *entry.identity.created;
    } else if (entry.identity.unmatched) {
      identity["created"] = *entry.identity.unmatched;
    } else {
      identity["created"] = nullptr;
    }
    nlohmann::ordered_json value;
    value["identity"] = std::move(identity);
    value["reservation"] = entry.reservation;
    root[path] = std::move(value);
  }
  return root.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

// The whole file; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_text(const fs::path& path) {
  auto text = files::read_file(path);
  if (!text && gone(text.error())) return std::nullopt;
  if (!text) return std::unexpected(io_error(text.error()));
  return std::move(*text);
}

// The leftovers of earlier runs in "downloads": regular files named by a
// UUID (in any form) and ".network".
std::expected<void, std::string> remove_network_leftovers(const files::Fd& downloads) {
  const owned_folder::SweepRules rules{
      .takes = [](std::string_view name) { return network_naming.ours(name); },
      .stale = {},
      // Anything but a regular file under such a name stays; any other
      // problem stops the start.
      .carry_on = owned_folder::stop_at_failures,
  };
  if (auto swept = owned_folder::sweep(downloads, rules); !swept) return std::unexpected(io_error(swept.error().error));
  return {};
}

std::expected<files::Fd, std::string> take_lock(const fs::path& data_dir) {
  // Descriptors are close-on-exec: a restarted image must not inherit the lock.
  auto file = files::open_file(
      data_dir / lock_name,
      {.access = files::Access::read_write, .create = files::Create::if_missing, .permissions = 0666});
  if (!file) return std::unexpected(io_error(file.error()));
  if (!files::lock_exclusive(*file)) return std::unexpected(another_instance);
  return std::move(*file);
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

TempJournal::TempJournal(fs::path path, Entries entries, files::Fd lock, DurableSteps steps)
    : path_(std::move(path)), entries_(std::move(entries)), lock_(std::move(lock)), steps_(std::move(steps)) {}

TempJournal::Entries TempJournal::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::expected<void, std::string> TempJournal::save(const Entries& entries) const {
  if (auto replaced = files::replace(path_, register_next, velun_platform::as_bytes(serialise(entries))); !replaced)
    return std::unexpected(io_error(replaced.error()));
  return {};
}

std::expected<void, std::string> TempJournal::sweep() {
  std::lock_guard lock(mutex_);
  Entries kept;
  for (const auto& [path, entry] : entries_) {
    const auto status = status_of(path);
    if (!status && gone(status.error())) {
      // Done with, unless its folder is gone too (a volume not mounted now):
      // the folder is looked at through links, as the path was made.
      std::error_code ec;
      if (fs::is_directory(fs::path(path).parent_path(), ec)) continue;
      warn(sweep_pending);
      kept.emplace(path, entry);
    } else if (!status) {
      warn(sweep_pending);
      kept.emplace(path, entry);
    } else if (!remove_if_registered(path, *status, entry.identity, entry.reservation)) {
      warn(sweep_pending);
      kept.emplace(path, entry);
    }
    // Otherwise the file is gone, or the name now belongs to another file,
    // which is left alone.
  }
  if (auto saved = save(kept); !saved) return saved;
  reached("register swept");
  entries_ = std::move(kept);
  return {};
}

std::expected<void, std::string> TempJournal::insert(const std::string& path, const Entry& entry) {
  std::lock_guard lock(mutex_);
  Entries next = entries_;
  next.insert_or_assign(path, entry);
  if (auto saved = save(next); !saved) return saved;
  reached("entry registered");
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
  reached("entry forgotten");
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
  // Everything happens relative to the folder, opened without following a
  // link, and the file is private to the user until it is published.
  const fs::path folder_path = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().native();
  const auto folder = files::open_folder(folder_path);
  if (!folder) return std::unexpected(io_error(folder.error()));
  if (files::status(files::Place::in(*folder, name))) return std::unexpected(io_error(EEXIST));
  auto file = files::create_unnamed(*folder, 0600);
  const bool unnamed = file.has_value();
  if (!unnamed && file.error().kind != files::Error::Kind::unsupported) return std::unexpected(io_error(file.error()));
  if (!unnamed) {
    file = files::open_file(files::Place::in(*folder, name),
                            {.access = files::Access::write, .create = files::Create::new_only, .permissions = 0600});
    if (!file) return std::unexpected(io_error(file.error()));
  }
  journal->reached("part created");
  const auto status = files::status(*file);
  if (!status) return std::unexpected(io_error(status.error()));
  const Identity identity = identity_of(*status);
  auto tracked = std::make_unique<TrackedFile>(identity, reservation, path.string(), journal, std::move(*file));
  // On failure the tracked file is dropped, which removes a named file
  // again and forgets the entry.
  if (auto inserted = journal->insert(path.string(), Entry{identity, reservation}); !inserted)
    return std::unexpected(inserted.error());
  if (unnamed) {
    // Linking fails when the name exists, which keeps the creation exclusive.
    if (auto linked = files::link_unnamed(tracked->file_, files::Place::in(*folder, name)); !linked)
      return std::unexpected(io_error(linked.error()));
    journal->reached("part named");
  }
  return tracked;
}

TrackedFile::TrackedFile(Identity identity, bool reservation, std::string path, std::shared_ptr<TempJournal> journal,
                         files::Fd file)
    : identity_(identity),
      reservation_(reservation),
      path_(std::move(path)),
      journal_(std::move(journal)),
      file_(std::move(file)) {}

std::expected<int, std::string> TrackedFile::file() const {
  if (!file_) return std::unexpected(closed_file);
  return file_.get();
}

std::expected<void, std::string> TrackedFile::prepare_publish() {
  if (!file_) return std::unexpected(closed_file);
  const auto synced = files::sync(file_);
  const auto closed = file_.close();
  if (!synced) return std::unexpected(io_error(synced.error()));
  if (!closed) return std::unexpected(io_error(closed.error()));
  journal_->reached("part synced");
  return {};
}

void TrackedFile::published() {
  published_ = true;
  if (!reservation_) {
    const auto status = status_of(path_);
    if (!status && !gone(status.error())) {
      warn(published_pending);
      return;
    }
    if (status && !remove_if_registered(path_, *status, identity_, false)) {
      warn(published_pending);
      return;
    }
  }
  if (!journal_->forget(path_)) warn(forget_failed);
}

TrackedFile::~TrackedFile() {
  file_.reset();
  if (published_) return;
  const auto status = status_of(path_);
  bool keep = !status && !gone(status.error());
  if (status && !remove_if_registered(path_, *status, identity_, false)) keep = true;
  if (!keep) journal_->reached("part removed");
  if (keep || !journal_->forget(path_)) warn(drop_pending);
}

std::expected<std::shared_ptr<DownloadStorage>, std::string> DownloadStorage::open(const fs::path& cache_dir,
                                                                                   const fs::path& data_dir,
                                                                                   DurableSteps steps) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ec.message());
  // Start-up reports an unusable cache folder as "file_io", whichever part
  // of start-up meets it first.
  auto downloads = owned_folder::make_setting_aside(cache_dir, network_folder);
  if (!downloads) return std::unexpected("file_io");
  auto lock = take_lock(data_dir);
  if (!lock) return std::unexpected(lock.error());
  const fs::path register_path = data_dir / register_name;
  auto text = read_text(register_path);
  if (!text) return std::unexpected(text.error());
  auto entries = *text ? parse_register(**text) : TempJournal::Entries{};
  if (!entries) {
    // A register that does not parse names nothing the sweep could trust:
    // it is kept for the user under another name and start-up goes on with
    // an empty one.
    auto moved = owned_folder::set_aside(register_path, "rejestr pobierania nie daje się odczytać: " + entries.error());
    if (!moved) return std::unexpected(io_error(moved.error()));
    entries = TempJournal::Entries{};
  }
  // From here the journal holds the lock.
  auto journal = std::make_shared<TempJournal>(register_path, std::move(*entries), std::move(*lock), std::move(steps));
  if (auto swept = journal->sweep(); !swept) return std::unexpected(swept.error());
  if (auto removed = remove_network_leftovers(downloads->fd); !removed) return std::unexpected(removed.error());
  return std::make_shared<DownloadStorage>(std::move(*downloads), std::move(journal));
}

files::Result<owned_folder::Created> DownloadStorage::network_file() const {
  return owned_folder::create(downloads_, network_naming, files::Access::read_write);
}

std::expected<void, std::string> check_space(std::uint64_t size, std::uint64_t free_temp,
                                             std::uint64_t free_destination) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected("download_no_space");
  if (free_temp < 2 * size || free_destination < 2 * size) return std::unexpected("download_no_space");
  return {};
}

std::expected<std::uint64_t, std::string> available_space(const fs::path& path) {
  // An empty path names no volume: the system's answer, not a refused name.
  if (path.empty()) return std::unexpected("free_space_unavailable");
  const auto space = files::free_space(path);
  if (!space) {
    return std::unexpected(space.error().kind == files::Error::Kind::invalid_name ? "file_io"
                                                                                  : "free_space_unavailable");
  }
  return *space;
}

}  // namespace velun_lib::download_storage
