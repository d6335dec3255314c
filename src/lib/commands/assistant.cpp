// Adapters of the assistant commands (velun_lib::assistant and its content,
// projects, presentation and volumes modules).
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

// Records and document text.
void assistant_content_consent(Call call) { reject_not_available(call); }
void assistant_content_sources(Call call) { reject_not_available(call); }
void assistant_content_protect(Call call) { reject_not_available(call); }
void assistant_content_repair(Call call) { reject_not_available(call); }
void assistant_read_local_text(Call call) { reject_not_available(call); }
void assistant_source_batch(Call call) { reject_not_available(call); }
void assistant_project_manifest(Call call) { reject_not_available(call); }
void assistant_end_project_upload(Call call) { reject_not_available(call); }

// Engine and access.
void assistant_open(Call call) { reject_not_available(call); }
void assistant_close(Call call) { reject_not_available(call); }
void assistant_recover(Call call) { reject_not_available(call); }
void assistant_scope(Call call) { reject_not_available(call); }
void assistant_roots(Call call) { reject_not_available(call); }
void assistant_whole_mac(Call call) { reject_not_available(call); }
void assistant_volumes(Call call) { reject_not_available(call); }
void assistant_suggestions(Call call) { reject_not_available(call); }
void assistant_activity(Call call) { reject_not_available(call); }
void assistant_cancel(Call call) { reject_not_available(call); }
void assistant_open_trash(Call call) { reject_not_available(call); }

// File actions and undo.
void assistant_permit(Call call) { reject_not_available(call); }
void assistant_execute(Call call) { reject_not_available(call); }
void assistant_set_tags(Call call) { reject_not_available(call); }
void assistant_undo(Call call) { reject_not_available(call); }
void assistant_journal(Call call) { reject_not_available(call); }
void assistant_tags(Call call) { reject_not_available(call); }
void assistant_rename_preview(Call call) { reject_not_available(call); }
void assistant_reveal(Call call) { reject_not_available(call); }
void assistant_disk_space(Call call) { reject_not_available(call); }

// Scanning and protected copies.
void assistant_list(Call call) { reject_not_available(call); }
void assistant_stat(Call call) { reject_not_available(call); }
void assistant_fingerprint(Call call) { reject_not_available(call); }
void assistant_record_copy(Call call) { reject_not_available(call); }
void assistant_track_copy(Call call) { reject_not_available(call); }
void assistant_protected_copies(Call call) { reject_not_available(call); }

}  // namespace velun_lib::commands::adapters
