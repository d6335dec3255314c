// Adapters of the upload-journal commands (velun_lib::upload_journal); each
// body is one blocking job on the journal.
#include <nlohmann/json.hpp>

#include "lib/commands/adapters.hpp"
#include "upload_journal/upload_journal.hpp"

namespace velun_lib::commands::adapters {
namespace {

namespace journal = velun_lib::upload_journal;
using Reply = std::expected<journal::ReplyJson, std::string>;

// Runs body(journal) on the blocking pool and settles the call with its reply.
template <class Body>
void run_on_journal(const Call& call, Body body) {
  auto shared = call.state<journal::UploadJournal>();
  call.blocking([shared, body = std::move(body)]() -> Reply { return body(*shared); },
                [call](Reply reply) {
                  if (reply) {
                    call.resolve_json(std::move(reply->text));
                  } else {
                    call.reject(reply.error());
                  }
                });
}

// An optional record argument: absent or null reads as none.
template <class T, class Decode>
std::optional<std::optional<T>> read_optional_argument(const Call& call, std::string_view key, Decode decode) {
  if (call.value(key).is_null()) return std::optional<T>{};
  auto value = call.read(key, decode);
  if (!value) return std::nullopt;
  return std::optional<T>(std::move(*value));
}

}  // namespace

void upload_journal_enqueue(Call call) {
  auto input = call.read("input", journal::decode_queued_upload);
  if (!input) return;
  auto intent = read_optional_argument<journal::VersionIntent>(call, "versionIntent", journal::decode_version_intent);
  if (!intent) return;
  const bool owned = call.optional_boolean("ownedVersionSource").value_or(false);
  run_on_journal(call, [user = call.text("userId"), input = std::move(*input), intent = std::move(*intent),
                        owned](journal::UploadJournal& j) {
    return journal::upload_journal_enqueue(j, user, input, intent, owned);
  });
}

void upload_journal_enqueue_batch(Call call) {
  auto inputs = call.read("inputs", journal::decode_queued_uploads);
  if (!inputs) return;
  run_on_journal(call, [user = call.text("userId"), inputs = std::move(*inputs)](journal::UploadJournal& j) {
    return journal::upload_journal_enqueue_batch(j, user, inputs);
  });
}

void upload_journal_write(Call call) {
  auto record = read_optional_argument<journal::Record>(call, "record", journal::decode_record);
  if (!record) return;
  run_on_journal(call, [user = call.text("userId"), file = call.text("fileId"),
                        record = std::move(*record)](journal::UploadJournal& j) {
    return journal::upload_journal_write(j, user, file, record);
  });
}

void upload_journal_write_batch(Call call) {
  auto changes = call.read("changes", journal::decode_changes);
  if (!changes) return;
  run_on_journal(call, [user = call.text("userId"), changes = std::move(*changes)](journal::UploadJournal& j) {
    return journal::upload_journal_write_batch(j, user, changes);
  });
}

void upload_journal_remove_batch(Call call) {
  std::vector<std::string> ids = call.value("ids").get<std::vector<std::string>>();
  run_on_journal(call, [user = call.text("userId"), ids = std::move(ids)](journal::UploadJournal& j) {
    return journal::upload_journal_remove_batch(j, user, ids);
  });
}

void upload_journal_list(Call call) {
  run_on_journal(call, [user = call.text("userId")](journal::UploadJournal& j) {
    return journal::upload_journal_list(j, user);
  });
}

void upload_journal_scan(Call call) {
  auto intent = read_optional_argument<journal::ScanIntent>(call, "intent", journal::decode_scan_intent);
  if (!intent) return;
  run_on_journal(call, [user = call.text("userId"), id = call.text("id"),
                        intent = std::move(*intent)](journal::UploadJournal& j) {
    return journal::upload_journal_scan(j, user, id, intent);
  });
}

void upload_journal_scans(Call call) {
  run_on_journal(call, [user = call.text("userId")](journal::UploadJournal& j) {
    return journal::upload_journal_scans(j, user);
  });
}

}  // namespace velun_lib::commands::adapters
