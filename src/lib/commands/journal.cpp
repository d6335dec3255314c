// Adapters of the upload-journal commands (velun_lib::upload_journal); each
// body is one blocking job on the journal.
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

void upload_journal_enqueue(Call call) { reject_not_available(call); }
void upload_journal_enqueue_batch(Call call) { reject_not_available(call); }
void upload_journal_write(Call call) { reject_not_available(call); }
void upload_journal_write_batch(Call call) { reject_not_available(call); }
void upload_journal_remove_batch(Call call) { reject_not_available(call); }
void upload_journal_list(Call call) { reject_not_available(call); }
void upload_journal_scan(Call call) { reject_not_available(call); }
void upload_journal_scans(Call call) { reject_not_available(call); }

}  // namespace velun_lib::commands::adapters
