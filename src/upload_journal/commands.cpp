// The bodies of the journal commands: one journal operation each, its result
// turned into the reply's JSON text.
#include "upload_journal/upload_journal.hpp"

namespace velun_lib::upload_journal {
namespace {

const ReplyJson kNull{"null"};

std::expected<ReplyJson, std::string> null_reply(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return kNull;
}

}  // namespace

std::expected<ReplyJson, std::string> upload_journal_enqueue(UploadJournal& journal, std::string_view user_id,
                                                             const QueuedUpload& input,
                                                             std::optional<VersionIntent> version_intent,
                                                             bool owned_version_source) {
  auto record = journal.enqueue_version(user_id, input, std::move(version_intent), owned_version_source);
  if (!record) return std::unexpected(record.error());
  return ReplyJson{encode_record(*record)};
}

std::expected<ReplyJson, std::string> upload_journal_enqueue_batch(UploadJournal& journal, std::string_view user_id,
                                                                   std::span<const QueuedUpload> inputs) {
  auto records = journal.enqueue_batch(user_id, inputs);
  if (!records) return std::unexpected(records.error());
  return ReplyJson{encode_records(*records)};
}

std::expected<ReplyJson, std::string> upload_journal_write(UploadJournal& journal, std::string_view user_id,
                                                           std::string_view file_id, std::optional<Record> record) {
  return null_reply(journal.update(user_id, file_id, std::move(record)));
}

std::expected<ReplyJson, std::string> upload_journal_write_batch(UploadJournal& journal, std::string_view user_id,
                                                                 std::span<const Change> changes) {
  return null_reply(journal.update_batch(user_id, changes));
}

std::expected<ReplyJson, std::string> upload_journal_remove_batch(UploadJournal& journal, std::string_view user_id,
                                                                  std::span<const std::string> ids) {
  std::vector<Change> changes;
  changes.reserve(ids.size());
  for (const auto& id : ids) changes.push_back(Change{id, std::nullopt});
  return null_reply(journal.update_batch(user_id, changes));
}

std::expected<ReplyJson, std::string> upload_journal_list(UploadJournal& journal, std::string_view user_id) {
  auto records = journal.list(user_id);
  if (!records) return std::unexpected(records.error());
  return ReplyJson{encode_records(*records)};
}

std::expected<ReplyJson, std::string> upload_journal_scan(UploadJournal& journal, std::string_view user_id,
                                                          std::string_view scan_id, std::optional<ScanIntent> intent) {
  return null_reply(journal.scan_write(user_id, scan_id, intent));
}

std::expected<ReplyJson, std::string> upload_journal_scans(UploadJournal& journal, std::string_view user_id) {
  auto intents = journal.scans(user_id);
  if (!intents) return std::unexpected(intents.error());
  return ReplyJson{encode_scan_intents(*intents)};
}

}  // namespace velun_lib::upload_journal
