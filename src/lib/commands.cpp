#include "lib/commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/commands/adapters.hpp"

namespace velun_lib::commands {
namespace {

constexpr Mode M = Mode::Main;
constexpr Mode A = Mode::Async;
constexpr Mode P = Mode::Pool;
constexpr ReplyKind json = ReplyKind::Json;
constexpr ReplyKind bytes = ReplyKind::Bytes;
constexpr ErrorKind code = ErrorKind::Code;
constexpr ErrorKind upload_error = ErrorKind::UploadError;

// One row per command: the name is also the adapter's name, so a row cannot
// name a body that does not exist.
#define VELUN_COMMAND(name, mode, family, owner, arguments, reply, error) \
  Command { #name, mode, Family::family, owner, arguments, reply, error, &adapters::name }

constexpr Command command_list[] = {
    // Keys and the session token.
    VELUN_COMMAND(keys_local_status, P, Keys, "crypto", "manager:$KeyManager, userId:text", json, code),
    VELUN_COMMAND(keys_create, P, Keys, "crypto", "manager:$KeyManager, userId:text", json, code),
    VELUN_COMMAND(keys_commit, P, Keys, "crypto", "manager:$KeyManager, userId:text", json, code),
    VELUN_COMMAND(keys_discard, P, Keys, "crypto", "manager:$KeyManager, userId:text", json, code),
    VELUN_COMMAND(keys_restore, P, Keys, "crypto",
                  "manager:$KeyManager, userId:text, recoveryKey:text, wrappedMasterKey:text", json, code),
    VELUN_COMMAND(share_file_key, P, Keys, "crypto",
                  "manager:$KeyManager, userId:text, contentId:text, wrappedKey:text", json, code),
    VELUN_COMMAND(session_load, P, SessionToken, "session", "", json, code),
    VELUN_COMMAND(session_save, P, SessionToken, "session", "token:text", json, code),
    VELUN_COMMAND(session_clear, P, SessionToken, "session", "", json, code),
    VELUN_COMMAND(encrypted_size, M, Files, "session", "len:integer", json, code),

    // Service requests.
    VELUN_COMMAND(api_request, A, Network, "api_transport",
                  "webview:$webview, requests:$Requests, id:text, request:Request", bytes, code),
    VELUN_COMMAND(api_stream, A, Network, "api_transport",
                  "webview:$webview, requests:$Requests, id:text, request:Request, idleTimeoutMs:integer, "
                  "events:channel",
                  json, code),
    VELUN_COMMAND(api_cancel, M, Network, "api_transport", "webview:$webview, requests:$Requests, id:text", json,
                  code),

    // Upload journal.
    VELUN_COMMAND(upload_journal_enqueue, P, Journal, "upload_journal",
                  "journal:$UploadJournal, userId:text, input:QueuedUpload, versionIntent:VersionIntent?, "
                  "ownedVersionSource:boolean?",
                  json, code),
    VELUN_COMMAND(upload_journal_enqueue_batch, P, Journal, "upload_journal",
                  "journal:$UploadJournal, userId:text, inputs:[QueuedUpload]", json, code),
    VELUN_COMMAND(upload_journal_write, P, Journal, "upload_journal",
                  "journal:$UploadJournal, userId:text, fileId:text, record:JournalRecord?", json, code),
    VELUN_COMMAND(upload_journal_write_batch, P, Journal, "upload_journal",
                  "journal:$UploadJournal, userId:text, changes:[(text, JournalRecord?)]", json, code),
    VELUN_COMMAND(upload_journal_remove_batch, P, Journal, "upload_journal",
                  "journal:$UploadJournal, userId:text, ids:[text]", json, code),
    VELUN_COMMAND(upload_journal_list, P, Journal, "upload_journal", "journal:$UploadJournal, userId:text", json,
                  code),
    VELUN_COMMAND(upload_journal_scan, P, Journal, "upload_journal",
                  "journal:$UploadJournal, userId:text, id:text, intent:ScanIntent?", json, code),
    VELUN_COMMAND(upload_journal_scans, P, Journal, "upload_journal", "journal:$UploadJournal, userId:text", json,
                  code),

    // Transfer engine.
    VELUN_COMMAND(stat_paths, A, Files, "transfer", "paths:[text]", json, code),
    VELUN_COMMAND(scan_directory, P, Files, "transfer", "path:text", json, code),
    VELUN_COMMAND(prepare_upload_source, P, Files, "upload_source",
                  "transfers:$Transfers, engine:$Assistant, transferId:text, path:text, assistant:boolean?, "
                  "activityId:text?",
                  json, code),
    VELUN_COMMAND(fingerprint_upload_source, P, Files, "upload_source",
                  "transfers:$Transfers, engine:$Assistant, transferId:text, source:UploadSource, "
                  "assistant:boolean?, activityId:text?",
                  json, code),
    VELUN_COMMAND(verify_upload_source, M, Files, "upload_source",
                  "engine:$Assistant, path:text, identity:SourceIdentity, activityId:text?", json, code),
    VELUN_COMMAND(encrypt_for_upload, P, Files, "transfer",
                  "manager:$KeyManager, transfers:$Transfers, engine:$Assistant, transferId:text, userId:text, "
                  "source:UploadSource, contentId:text, activityId:text?",
                  json, code),
    VELUN_COMMAND(upload_single, P, Files, "transfer",
                  "transfers:$Transfers, engine:$Assistant, transferId:text, path:text, target:UploadTarget, "
                  "size:integer, identity:SourceIdentity, activityId:text?",
                  json, upload_error),
    VELUN_COMMAND(upload_part, P, Files, "transfer",
                  "transfers:$Transfers, engine:$Assistant, transferId:text, source:UploadSource, offset:integer, "
                  "length:integer, target:UploadTarget, activityId:text?",
                  json, upload_error),
    VELUN_COMMAND(download_file, P, Files, "transfer",
                  "transfers:$Transfers, storage:$DownloadStorage, engine:$Assistant, transferId:text, url:text, "
                  "destination:DownloadDestination, encryption:DownloadEncryption?, assistantDirectory:text?, "
                  "activityId:text?",
                  json, upload_error),
    VELUN_COMMAND(prepare_version_source, P, Files, "version_content",
                  "transfers:$Transfers, engine:$Assistant, transferId:text, url:text, expectedSize:integer, "
                  "protection:DownloadProtection, encryption:DownloadEncryption?, activityId:text?",
                  json, code),
    VELUN_COMMAND(discard_temp, P, Files, "transfer", "path:text", json, code),
    VELUN_COMMAND(discard_version_source, P, Files, "version_content", "path:text", json, code),
    VELUN_COMMAND(cancel_transfer, A, Files, "transfer", "transfers:$Transfers, transferId:text", json, code),
    VELUN_COMMAND(transfer_work, M, Files, "transfer", "work:$TransferWork, id:text, active:boolean", json, code),
    VELUN_COMMAND(transfer_yield, A, Files, "transfer", "", json, code),
    VELUN_COMMAND(create_download_tree, M, Files, "transfer", "name:text, folders:[[text]]", json, code),
    VELUN_COMMAND(download_action, M, Files, "transfer", "path:text, reveal:boolean", json, code),

    // Workspace and file hand-off.
    VELUN_COMMAND(qr_matrix, M, Files, "qr", "text:text", json, code),
    VELUN_COMMAND(device_name, P, DeviceName, "device", "", json, code),
    VELUN_COMMAND(clipboard_write, P, Clipboard, "clipboard", "text:text", json, code),
    VELUN_COMMAND(download_open, M, Files, "downloads", "path:text", json, code),
    VELUN_COMMAND(download_reveal, M, Files, "downloads", "path:text", json, code),
    VELUN_COMMAND(start_file_drag, A, Files, "file_drag",
                  "window:$window, items:[DragItem], events:channel, errorMessages:{text}", json, code),
    VELUN_COMMAND(resolve_drag_url, M, Files, "file_drag",
                  "refreshes:$Refreshes, requestId:text, info:DownloadInfo?, error:text?", json, code),

    // Assistant records and document text.
    VELUN_COMMAND(assistant_content_consent, P, Files, "assistant/content",
                  "engine:$Assistant, path:text?, allowed:boolean?, wholeMac:boolean?, language:ContentLanguage?",
                  json, code),
    VELUN_COMMAND(assistant_content_sources, P, Files, "assistant/content",
                  "engine:$Assistant, updates:[SourceUpdate]?, imports:[SourceImport]?, path:text?", json, code),
    VELUN_COMMAND(assistant_content_protect, P, Files, "assistant/content",
                  "engine:$Assistant, userId:text, fileIds:[text], privacyLevel:Privacy", json, code),
    VELUN_COMMAND(assistant_content_repair, P, Files, "assistant/content",
                  "engine:$Assistant, journal:$UploadJournal", json, code),
    VELUN_COMMAND(assistant_read_local_text, P, Files, "assistant/content",
                  "engine:$Assistant, path:text, activityId:text?, maxChars:integer?", json, code),
    VELUN_COMMAND(assistant_source_batch, P, Files, "assistant",
                  "engine:$Assistant, id:text, active:boolean, activityId:text?", json, code),
    VELUN_COMMAND(assistant_project_manifest, P, Files, "assistant/projects",
                  "engine:$Assistant, path:text, activityId:text?", json, code),
    VELUN_COMMAND(assistant_end_project_upload, P, Files, "assistant/projects",
                  "engine:$Assistant, activityId:text?", json, code),

    // Assistant engine and access.
    VELUN_COMMAND(assistant_open, P, Files, "assistant", "engine:$Assistant, userId:text", json, code),
    VELUN_COMMAND(assistant_close, P, Files, "assistant", "engine:$Assistant", json, code),
    VELUN_COMMAND(assistant_recover, P, Files, "assistant", "engine:$Assistant, userId:text", json, code),
    VELUN_COMMAND(assistant_scope, P, Files, "assistant", "engine:$Assistant", json, code),
    VELUN_COMMAND(assistant_roots, P, Files, "assistant",
                  "engine:$Assistant, path:text, grant:boolean, volume:boolean?", json, code),
    VELUN_COMMAND(assistant_whole_mac, P, Files, "assistant", "engine:$Assistant", json, code),
    VELUN_COMMAND(assistant_volumes, P, Files, "assistant/volumes", "engine:$Assistant, activityId:text?", json,
                  code),
    VELUN_COMMAND(assistant_suggestions, M, Files, "assistant", "", json, code),
    VELUN_COMMAND(assistant_activity, M, Files, "assistant",
                  "engine:$Assistant, active:boolean, activityId:text?", json, code),
    VELUN_COMMAND(assistant_cancel, M, Files, "assistant", "engine:$Assistant, activityId:text?", json, code),
    VELUN_COMMAND(assistant_open_trash, M, Files, "assistant/presentation", "", json, code),

    // Assistant file actions and undo.
    VELUN_COMMAND(assistant_permit, P, Files, "assistant",
                  "engine:$Assistant, operation:Mutation, expected:Stamp?, activityId:text?", json, code),
    VELUN_COMMAND(assistant_execute, P, Files, "assistant", "engine:$Assistant, permit:text, activityId:text?",
                  json, code),
    VELUN_COMMAND(assistant_set_tags, P, Files, "assistant", "engine:$Assistant, permit:text, activityId:text?",
                  json, code),
    VELUN_COMMAND(assistant_undo, P, Files, "assistant", "engine:$Assistant, id:text, activityId:text?", json,
                  code),
    VELUN_COMMAND(assistant_journal, A, Files, "assistant", "engine:$Assistant", json, code),
    VELUN_COMMAND(assistant_tags, P, Files, "assistant", "engine:$Assistant, path:text, activityId:text?", json,
                  code),
    VELUN_COMMAND(assistant_rename_preview, P, Files, "assistant",
                  "engine:$Assistant, path:text, name:text, activityId:text?", json, code),
    VELUN_COMMAND(assistant_reveal, P, Files, "assistant", "engine:$Assistant, path:text, activityId:text?", json,
                  code),
    VELUN_COMMAND(assistant_disk_space, P, Files, "assistant/presentation", "", json, code),

    // Assistant scanning and protected copies.
    VELUN_COMMAND(assistant_list, P, Files, "assistant",
                  "engine:$Assistant, path:text, recursive:boolean, cursor:integer, filters:Filters, "
                  "scope:[text]?, activityId:text?",
                  json, code),
    VELUN_COMMAND(assistant_stat, P, Files, "assistant",
                  "engine:$Assistant, path:text, descend:boolean, summary:boolean?, scope:[text]?, "
                  "activityId:text?",
                  json, code),
    VELUN_COMMAND(assistant_fingerprint, P, Files, "assistant", "engine:$Assistant, path:text, activityId:text?",
                  json, code),
    VELUN_COMMAND(assistant_record_copy, P, Files, "assistant",
                  "engine:$Assistant, path:text, sha256:text, activityId:text?", json, code),
    VELUN_COMMAND(assistant_track_copy, P, Files, "assistant",
                  "engine:$Assistant, fileId:text, path:text, activityId:text?, privacyLevel:Privacy?", json, code),
    VELUN_COMMAND(assistant_protected_copies, P, Files, "assistant", "engine:$Assistant, activityId:text?", json,
                  code),

    // Desktop integration.
    VELUN_COMMAND(desktop_show, M, Files, "desktop", "", json, code),
    VELUN_COMMAND(desktop_ready, M, Files, "desktop", "desktop:$Desktop", json, code),
    VELUN_COMMAND(desktop_set_tray, M, Files, "desktop", "desktop:$Desktop, enabled:boolean", json, code),
    VELUN_COMMAND(tray_set_labels, M, Files, "desktop", "desktop:$Desktop, labels:Labels", json, code),
    VELUN_COMMAND(tray_set_summary, M, Files, "desktop",
                  "desktop:$Desktop, status:text, percent:small?, active:boolean", json, code),
    VELUN_COMMAND(desktop_set_file_menu, M, Files, "desktop/file_menu", "menu:$FileMenu, items:[ItemState]", json,
                  code),
    VELUN_COMMAND(desktop_set_shortcut, A, Files, "desktop/shortcut", "desktop:$Desktop, shortcut:text?", json,
                  code),
    VELUN_COMMAND(desktop_quit_reply, M, Files, "desktop",
                  "desktop:$Desktop, shutdown:$Shutdown, transfers:$Transfers, requestId:integer, "
                  "accepted:boolean",
                  json, code),
    VELUN_COMMAND(desktop_confirm_destructive, P, DesktopConfirm, "desktop/confirmation",
                  "message:text, confirmLabel:text, cancelLabel:text", json, code),
    VELUN_COMMAND(desktop_open_confirmation, M, Files, "desktop/passkey",
                  "confirmations:$Confirmations, url:text, expiresAt:integer", json, code),
    VELUN_COMMAND(desktop_finish_confirmation, M, Files, "desktop/passkey",
                  "confirmations:$Confirmations, requestId:text", json, code),
    VELUN_COMMAND(window_panel_state, M, Files, "window_state", "window_state:$WindowState, panel:PanelState?",
                  json, code),
    VELUN_COMMAND(assistant_notification_attention, M, Files, "notifications", "", json, code),
    VELUN_COMMAND(assistant_notification_permission, A, Files, "notifications", "request:boolean", json,
                  code),
    VELUN_COMMAND(assistant_notification_send, A, Files, "notifications", "notice:Notice", json, code),
};

#undef VELUN_COMMAND

constexpr RecordSchema record_list[] = {
    {"Request", "url:text, method:text, headers:{text}, body:text?, timeoutMs:integer", false, true},
    {"SourceIdentity",
     "assistant:boolean=, size:integer, device:text, inode:text, modified:text, changed:text", false, true},
    {"UploadSource", "path:text, identity:SourceIdentity", false, true},
    {"UploadTarget", "url:text, headers:{text}=", false, true},
    {"DownloadDestination",
     "protection:DownloadProtection, fileName:text, expectedSize:integer, relativeDirectory:[text]?", false,
     true},
    {"DownloadProtection", "userId:text, fileId:text", false, true},
    {"DownloadEncryption", "userId:text, contentId:text, wrappedKey:text", false, true},
    {"DownloadInfo", "url:text, userId:text=, encryption:DownloadEncryption?", true, true},
    {"DragItem", "transferId:text, fileId:text, name:text, size:integer, encrypted:boolean", true, true},
    {"QueuedUpload", "path:text, name:text, folderId:text?, archive:boolean, encrypted:boolean", false, true},
    {"VersionIntent",
     "fileId:text, expectedCurrentVersionId:text, requestId:text, sourceVersionId:text?, "
     "processingAllowed:boolean",
     true, true},
    {"ScanIntent", "id:text, paths:[text], target:any?, archive:boolean", false, true},
    {"JournalRecord",
     "versionIntent:VersionIntent?, ownedVersionSource:boolean?, queued:boolean?, queuedId:text?, "
     "upload:JournalUpload, path:text, name:text, identity:SourceIdentity, folderId:text?, archive:boolean, "
     "parts:[JournalPart], sourcePath:text, sourceIdentity:SourceIdentity, wrappedKey:text?",
     true, true},
    {"JournalUpload",
     "fileId:text, contentId:text?, method:text, encrypted:boolean, partSize:integer?, partCount:integer?", true,
     true},
    {"JournalPart", "partNumber:integer, etag:text", true, true},
    {"Filters",
     "nameContains:text=, extensions:text=, minSize:text=, maxSize:text=, modifiedBefore:text=, "
     "modifiedAfter:text=",
     true, true},
    {"Stamp", "size:integer, modified:text, identity:text", false, true},
    {"Mutation", "", true, false, "kind"},
    {"SourceImport", "fileId:text, path:text", true, true},
    {"SourceUpdate", "fileId:text, privacyLevel:Privacy", true, true},
    {"Labels",
     "assistant:text, uploadFiles:text, uploadFolder:text, idle:text, open:text, quit:text, menu:MenuLabels",
     false, true},
    {"MenuLabels",
     "assistant:text, hide:text, hideOthers:text, showAll:text, edit:text, undo:text, redo:text, cut:text, "
     "copy:text, paste:text, selectAll:text, window:text, minimize:text, closeWindow:text, file:FileMenuLabels?",
     false, true},
    {"FileMenuLabels",
     "title:text=, view:text=, askAi:text=, newConversation:text=, newFolder:text=, uploadFiles:text=, "
     "uploadFolder:text=, open:text=, download:text=, share:text=, versionHistory:text=, "
     "uploadNewerVersion:text=, rename:text=, describe:text=, properties:text=, move:text=, protect:text=, "
     "unprotect:text=, trash:text=, restore:text=, emptyTrash:text=, search:text=, refresh:text=, back:text=, "
     "forward:text=, parent:text=",
     false, true},
    {"ItemState", "id:text, enabled:boolean, text:text?", false, true},
    {"Notice", "conversationId:text, title:text, body:text", false, true},
    {"PanelState", "open:boolean=, width:number=", false, true},
};

constexpr VariantSchema variant_list[] = {
    {"Mutation", "upload_project", "path:text"},
    {"Mutation", "tags", "path:text, before:[text], after:[text]"},
    {"Mutation", "move", "path:text, destination:text"},
    {"Mutation", "rename", "path:text, name:text, change_extension:boolean="},
    {"Mutation", "create", "parent:text, name:text"},
    {"Mutation", "trash", "path:text, verified:boolean, second_confirmation:boolean"},
};

constexpr ChoiceSchema choice_list[] = {
    {"Privacy", "standard|private|vault"},
    {"ContentLanguage", "pl|en"},
};

constexpr std::string_view permission_only[] = {"list_dir_folders", "list_dir_recursive"};

constexpr bool names_unique() {
  for (std::size_t i = 0; i < std::size(command_list); ++i) {
    for (std::size_t j = i + 1; j < std::size(command_list); ++j) {
      if (command_list[i].name == command_list[j].name) return false;
    }
    for (auto name : permission_only) {
      if (command_list[i].name == name) return false;
    }
  }
  return true;
}
static_assert(names_unique(), "every command name appears once");

}  // namespace

std::span<const Command> all() { return command_list; }
std::span<const RecordSchema> records() { return record_list; }
std::span<const VariantSchema> variants() { return variant_list; }
std::span<const ChoiceSchema> choices() { return choice_list; }
std::span<const std::string_view> permission_only_names() { return permission_only; }

const Command* find(std::string_view name) {
  const auto it = std::ranges::find(command_list, name, &Command::name);
  return it == std::end(command_list) ? nullptr : &*it;
}

std::optional<std::string_view> job_failed_code(Family family) {
  switch (family) {
    case Family::Keys:
      return "key_access_failed";
    case Family::SessionToken:
      return "keychain_task_failed";
    case Family::Journal:
      return "upload_journal_failed";
    case Family::Clipboard:
      return "clipboard_task_failed";
    case Family::DesktopConfirm:
      return "desktop_failed";
    case Family::Network:
      return "network";
    case Family::DeviceName:
      return std::nullopt;
    case Family::Files:
      break;
  }
  return "file_io";
}

}  // namespace velun_lib::commands
