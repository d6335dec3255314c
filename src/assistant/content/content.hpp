#pragma once
// The assistant's content records: which local files are sources of which
// cloud files, and how they are protected.
//
// Interim form: the process-wide policy store exists, but no content record
// is kept yet. The recording calls check what they are given and answer
// false, "nothing was recorded", so that no caller takes a file for
// protected; the assistant's content work fills them in.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "upload_journal/upload_journal.hpp"

namespace velun_lib::assistant::content {

// Handle of the process-wide store of content policies and source logs;
// created once per process, on first use.
class SharedPolicies {
 public:
  static std::shared_ptr<SharedPolicies> shared();

  // The content-consent revision: moves with every new assistant
  // generation, so that a document read in progress fails at its next check.
  std::atomic<std::uint64_t>& consent_revision() { return consent_revision_; }

 private:
  std::atomic<std::uint64_t> consent_revision_{0};
};

// Records the sources of finished (not queued) uploads in the user's content
// records. "invalid_request" when user_id is not a UUID. True when every
// record was recorded (an empty list at once), false when nothing was.
std::expected<bool, std::string> remember_encrypted_uploads(const std::filesystem::path& data_dir,
                                                            std::string_view user_id,
                                                            std::span<const upload_journal::Record> records);

// Records a downloaded file at path as a copy of the cloud file file_id in
// the user's content records, and whether it came encrypted. True when it
// was recorded, false when nothing was.
std::expected<bool, std::string> protect_download(const std::filesystem::path& data_dir, const std::string& user_id,
                                                  const std::string& file_id, const std::filesystem::path& path,
                                                  bool encrypted);

}  // namespace velun_lib::assistant::content
