// Folder-scan records: one small file per pending scan in a per-user folder
// beside the journal. They do not touch the journal file or its lock.

#include "upload_journal/upload_journal.hpp"
#include "owned_folder/owned_folder.hpp"
#include "upload_journal/file_io.hpp"
#include "uuid/uuid.hpp"

namespace velun_lib::upload_journal {
namespace {

namespace fs = std::filesystem;

const std::string kFailed = "upload_journal_failed";
const std::string kInvalid = "invalid_request";

// Creates the user's folder when it is not there, and makes its name durable
// in the folder above. Whatever is there is used as the folder: the record's
// own steps fail when it is not one.
std::expected<void, file_io::IoError> ensure_folder(const fs::path& folder) {
  if (velun_platform::files::status(folder)) return {};
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(file_io::IoError{error.value(), error.message()});
  return file_io::sync_folder(folder.parent_path());
}

// Writes the record to S.tmp, syncs it and renames it over S.json, so that a
// reader sees the old record or the new one, never part of one.
std::expected<void, file_io::IoError> store(const fs::path& folder, const std::string& scan_id,
                                            const ScanIntent& intent) {
  const auto temporary = folder / (scan_id + ".tmp");
  const auto target = folder / (scan_id + ".json");
  auto fd = file_io::open_for_writing(temporary, true);
  if (!fd) return std::unexpected(fd.error());
  if (auto written = file_io::write_at(*fd, encode_scan_intent(intent), 0, temporary); !written) return written;
  if (auto synced = file_io::sync(*fd, temporary); !synced) return synced;
  return file_io::rename(temporary, target);
}

std::expected<void, file_io::IoError> remove(const fs::path& folder, const std::string& scan_id) {
  return file_io::remove_if_present(folder / (scan_id + ".json"));
}

}  // namespace

std::expected<void, std::string> UploadJournal::scan_write(std::string_view user_id, std::string_view scan_id,
                                                           const std::optional<ScanIntent>& intent) const {
  if (!uuid::parse(user_id) || !uuid::parse(scan_id)) return std::unexpected(kInvalid);
  const auto data_folder = journal_path_.parent_path();
  if (data_folder.empty()) return std::unexpected(kFailed);
  const auto folder = data_folder / (std::string(kScansPrefix) + std::string(user_id));
  auto done = ensure_folder(folder);
  if (done) done = intent ? store(folder, std::string(scan_id), *intent) : remove(folder, std::string(scan_id));
  if (done) done = file_io::sync_folder(folder);
  if (!done) return std::unexpected(kFailed);
  return {};
}

std::expected<std::vector<ScanIntent>, std::string> UploadJournal::scans(std::string_view user_id) const {
  if (!uuid::parse(user_id)) return std::unexpected(kInvalid);
  const auto data_folder = journal_path_.parent_path();
  if (data_folder.empty()) return std::unexpected(kFailed);
  const auto folder = data_folder / (std::string(kScansPrefix) + std::string(user_id));
  std::vector<ScanIntent> intents;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error == std::errc::no_such_file_or_directory) return intents;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (entries->path().extension() != ".json") continue;
    auto text = file_io::read_file(entries->path());
    if (!text) return std::unexpected(kFailed);
    auto intent = decode_scan_intent_text(*text);
    if (!intent) {
      // One record that cannot be read must not hide the others for good:
      // it moves out of the listing and stays for the user to look at.
      if (!owned_folder::set_aside(entries->path(), "uszkodzony zapis przeglądania folderu")) {
        return std::unexpected(kFailed);
      }
      continue;
    }
    intents.push_back(std::move(*intent));
  }
  if (error) return std::unexpected(kFailed);
  return intents;
}

}  // namespace velun_lib::upload_journal
