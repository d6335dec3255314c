// The names the desktop shell answers on the page's window "main": the
// application's native commands (the rows of the native command table, in
// the table's order; a native test reads this list against the table and
// its grants), the shell's extension commands the window is granted, and
// the one command granted at run time. Anything else is refused with
// "Command <name> not allowed by ACL". One name a line.
// Touches: pure data.

export const nativeCommands = [
  // Keys and the session token.
  "keys_local_status",
  "keys_create",
  "keys_commit",
  "keys_discard",
  "keys_restore",
  "share_file_key",
  "session_load",
  "session_save",
  "session_clear",
  "encrypted_size",
  // Service requests.
  "api_request",
  "api_stream",
  "api_cancel",
  // Upload journal.
  "upload_journal_enqueue",
  "upload_journal_enqueue_batch",
  "upload_journal_write",
  "upload_journal_write_batch",
  "upload_journal_remove_batch",
  "upload_journal_list",
  "upload_journal_scan",
  "upload_journal_scans",
  // Transfer engine.
  "stat_paths",
  "scan_directory",
  "prepare_upload_source",
  "fingerprint_upload_source",
  "verify_upload_source",
  "encrypt_for_upload",
  "upload_single",
  "upload_part",
  "download_file",
  "prepare_version_source",
  "discard_temp",
  "discard_version_source",
  "cancel_transfer",
  "transfer_work",
  "transfer_yield",
  "create_download_tree",
  "download_action",
  // Workspace and file hand-off.
  "qr_matrix",
  "device_name",
  "clipboard_write",
  "download_open",
  "download_reveal",
  "start_file_drag",
  "resolve_drag_url",
  // Assistant records and document text.
  "assistant_content_consent",
  "assistant_content_sources",
  "assistant_content_protect",
  "assistant_content_repair",
  "assistant_read_local_text",
  "assistant_source_batch",
  "assistant_project_manifest",
  "assistant_end_project_upload",
  // Assistant engine and access.
  "assistant_open",
  "assistant_close",
  "assistant_recover",
  "assistant_scope",
  "assistant_roots",
  "assistant_whole_mac",
  "assistant_volumes",
  "assistant_suggestions",
  "assistant_activity",
  "assistant_cancel",
  "assistant_open_trash",
  // Assistant file actions and undo.
  "assistant_permit",
  "assistant_execute",
  "assistant_set_tags",
  "assistant_undo",
  "assistant_journal",
  "assistant_tags",
  "assistant_rename_preview",
  "assistant_reveal",
  "assistant_disk_space",
  // Assistant scanning and protected copies.
  "assistant_list",
  "assistant_stat",
  "assistant_fingerprint",
  "assistant_record_copy",
  "assistant_track_copy",
  "assistant_protected_copies",
  // Desktop integration.
  "desktop_show",
  "desktop_ready",
  "desktop_set_tray",
  "tray_set_labels",
  "tray_set_summary",
  "desktop_set_file_menu",
  "desktop_set_shortcut",
  "desktop_quit_reply",
  "desktop_confirm_destructive",
  "desktop_open_confirmation",
  "desktop_finish_confirmation",
  "window_panel_state",
  "assistant_notification_attention",
  "assistant_notification_permission",
  "assistant_notification_send",
] as const;

export type NativeCommand = (typeof nativeCommands)[number];

// The extension commands the window "main" may call; the clipboard pair is
// what the page's clipboard object reaches through the shell.
export const extensionCommands = [
  "plugin:clipboard|read_text",
  "plugin:clipboard|write_text",
  "plugin:dialog|message",
  "plugin:dialog|open",
  "plugin:event|listen",
  "plugin:event|unlisten",
  "plugin:process|restart",
  "plugin:resources|close",
  "plugin:updater|check",
  "plugin:updater|download",
  "plugin:updater|install",
  "plugin:updater|download_and_install",
  "plugin:webview|print",
  "plugin:window|start_dragging",
] as const;

// Granted while the application starts (the sidebar-width request the page
// sends to its own window); refused before that and if granting it failed.
export const runtimeCommands = ["plugin:event|emit_to"] as const;
