#pragma once
// The command bodies as the command list names them: one adapter per command,
// grouped by the module that owns the work. An adapter reads its decoded
// arguments from the Call and hands them to its module; until that module
// exists it rejects with "not_available".
#include "lib/commands/call.hpp"

namespace velun_lib::commands::adapters {

// keys.cpp: key manager, session token, encrypted size
void keys_local_status(Call call);
void keys_create(Call call);
void keys_commit(Call call);
void keys_discard(Call call);
void keys_restore(Call call);
void share_file_key(Call call);
void session_load(Call call);
void session_save(Call call);
void session_clear(Call call);
void encrypted_size(Call call);

// api.cpp: service requests
void api_request(Call call);
void api_stream(Call call);
void api_cancel(Call call);

// journal.cpp: upload journal
void upload_journal_enqueue(Call call);
void upload_journal_enqueue_batch(Call call);
void upload_journal_write(Call call);
void upload_journal_write_batch(Call call);
void upload_journal_remove_batch(Call call);
void upload_journal_list(Call call);
void upload_journal_scan(Call call);
void upload_journal_scans(Call call);

// transfer.cpp: transfer engine
void stat_paths(Call call);
void scan_directory(Call call);
void prepare_upload_source(Call call);
void fingerprint_upload_source(Call call);
void verify_upload_source(Call call);
void encrypt_for_upload(Call call);
void upload_single(Call call);
void upload_part(Call call);
void download_file(Call call);
void prepare_version_source(Call call);
void discard_temp(Call call);
void discard_version_source(Call call);
void cancel_transfer(Call call);
void transfer_work(Call call);
void transfer_yield(Call call);
void create_download_tree(Call call);
void download_action(Call call);

// workspace.cpp: file hand-off and small native helpers
void qr_matrix(Call call);
void device_name(Call call);
void clipboard_write(Call call);
void download_open(Call call);
void download_reveal(Call call);
void start_file_drag(Call call);
void resolve_drag_url(Call call);

// assistant.cpp: assistant content, engine, file actions and scanning
void assistant_content_consent(Call call);
void assistant_content_sources(Call call);
void assistant_content_protect(Call call);
void assistant_content_repair(Call call);
void assistant_read_local_text(Call call);
void assistant_source_batch(Call call);
void assistant_project_manifest(Call call);
void assistant_end_project_upload(Call call);
void assistant_open(Call call);
void assistant_close(Call call);
void assistant_recover(Call call);
void assistant_scope(Call call);
void assistant_roots(Call call);
void assistant_whole_mac(Call call);
void assistant_volumes(Call call);
void assistant_suggestions(Call call);
void assistant_activity(Call call);
void assistant_cancel(Call call);
void assistant_open_trash(Call call);
void assistant_permit(Call call);
void assistant_execute(Call call);
void assistant_set_tags(Call call);
void assistant_undo(Call call);
void assistant_journal(Call call);
void assistant_tags(Call call);
void assistant_rename_preview(Call call);
void assistant_reveal(Call call);
void assistant_disk_space(Call call);
void assistant_list(Call call);
void assistant_stat(Call call);
void assistant_fingerprint(Call call);
void assistant_record_copy(Call call);
void assistant_track_copy(Call call);
void assistant_protected_copies(Call call);

// desktop.cpp: desktop integration, window state, notifications
void desktop_show(Call call);
void desktop_ready(Call call);
void desktop_set_tray(Call call);
void tray_set_labels(Call call);
void tray_set_summary(Call call);
void desktop_set_file_menu(Call call);
void desktop_set_shortcut(Call call);
void desktop_quit_reply(Call call);
void desktop_confirm_destructive(Call call);
void desktop_open_confirmation(Call call);
void desktop_finish_confirmation(Call call);
void window_panel_state(Call call);
void assistant_notification_attention(Call call);
void assistant_notification_permission(Call call);
void assistant_notification_send(Call call);

}  // namespace velun_lib::commands::adapters
