#pragma once
// The durable journal of queued and running uploads.
//
// Interim form: open and retained_paths with the behaviour start-up needs;
// the journal itself is filled in by the upload-journal work.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velun_lib::upload_journal {

class UploadJournal {
 public:
  // Opens "active-uploads-v2.jsonl" in data_dir. The error is an
  // input/output error's display text, which then ends start-up.
  static std::expected<std::shared_ptr<UploadJournal>, std::string> open(const std::filesystem::path& data_dir);
  // Paths of the upload temporaries that records still reference. Fails with
  // "upload_journal_failed" when the journal's lock is poisoned.
  std::expected<std::vector<std::string>, std::string> retained_paths() const;
};

}  // namespace velun_lib::upload_journal
