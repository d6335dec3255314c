// The command table: one row per command (how a row is written:
// commands/row.hpp). A row names its body's module; the body is
// velun_lib::<module>::commands::<command>, declared in the module's public
// header, and the row does not compile unless that body takes the row's
// decoded arguments.
#include "lib/commands.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "api_transport/api_transport.hpp"
#include "assistant/assistant.hpp"
#include "assistant/listing/listing.hpp"
#include "assistant/permits.hpp"
#include "assistant/previews.hpp"
#include "assistant/presentation/presentation.hpp"
#include "assistant/projects/projects.hpp"
#include "assistant/undo.hpp"
#include "clipboard/clipboard.hpp"
#include "crypto/crypto.hpp"
#include "desktop/confirmation/confirmation.hpp"
#include "desktop/desktop.hpp"
#include "desktop/file_menu/file_menu.hpp"
#include "desktop/passkey/passkey.hpp"
#include "device/device.hpp"
#include "download_storage/download_storage.hpp"
#include "downloads/downloads.hpp"
#include "file_drag/file_drag.hpp"
#include "lib/commands/records.hpp"
#include "lib/commands/row.hpp"
#include "lib/shutdown.hpp"
#include "notifications/notifications.hpp"
#include "qr/qr.hpp"
#include "session/session.hpp"
#include "transfer/transfer.hpp"
#include "upload_journal/upload_journal.hpp"
#include "upload_source/upload_source.hpp"
#include "version_content/version_content.hpp"
#include "window_state/window_state.hpp"

namespace velun_lib::commands {
namespace {

using namespace records;

constexpr Mode M = Mode::Main;
constexpr Mode A = Mode::Async;
constexpr Mode P = Mode::Pool;

// The managed states, by the names the rows give them.
using Manager = state<"manager", crypto::KeyManager>;
using Tokens = state<"tokens", session::TokenStores>;
using UploadJournal = state<"journal", upload_journal::UploadJournal>;
using Transfers = state<"transfers", transfer::Transfers>;
using Engine = state<"engine", assistant::Assistant>;
using Desktop = state<"desktop", desktop::Desktop>;

// Optional texts that many commands take.
using ActivityId = optional<"activityId", Text>;

// Records read by their module's reader.
using JournalInput = Read<QueuedUpload, &upload_journal::decode_queued_upload>;
using JournalInputs = Read<List<QueuedUpload>, &upload_journal::decode_queued_uploads>;
using JournalVersionIntent = Read<VersionIntent, &upload_journal::decode_version_intent>;
using JournalChange = Read<JournalRecord, &upload_journal::decode_record>;
using JournalChanges = Read<List<Tuple<Text, Nullable<JournalRecord>>>, &upload_journal::decode_changes>;
using JournalScanIntent = Read<ScanIntent, &upload_journal::decode_scan_intent>;
using TransferSource = Read<UploadSource, &transfer::UploadSource::from_json>;
using TransferTarget = Read<UploadTarget, &transfer::UploadTarget::from_json>;
using TransferIdentity = Read<SourceIdentity, &upload_source::SourceIdentity::from_json>;
using DragUrlInfo = Read<DownloadInfo, &file_drag::read_download_info>;
using DesktopLabels = Read<Labels, &desktop::read_labels>;
using MenuItemStates = Read<List<ItemState>, &desktop::file_menu::read_item_states>;
using PanelStateInput = Read<PanelState, &window_state::read_panel>;
using ChangeInput = Read<Mutation, &assistant::mutation_argument>;
using StampInput = Read<Stamp, &assistant::stamp_argument>;

constexpr Command command_list[] = {
    // Keys and the session token.
    VELUN_COMMAND(crypto, keys_local_status, P, Keys, Manager, arg<"userId", Text>),
    VELUN_COMMAND(crypto, keys_create, P, Keys, Manager, arg<"userId", Text>),
    VELUN_COMMAND(crypto, keys_commit, P, Keys, Manager, arg<"userId", Text>),
    VELUN_COMMAND(crypto, keys_discard, P, Keys, Manager, arg<"userId", Text>),
    VELUN_COMMAND(crypto, keys_restore, P, Keys, Manager, arg<"userId", Text>, arg<"recoveryKey", Secret>,
                  arg<"wrappedMasterKey", Text>),
    VELUN_COMMAND(crypto, share_file_key, P, Keys, Manager, arg<"userId", Text>, arg<"contentId", Text>,
                  arg<"wrappedKey", Text>),
    VELUN_COMMAND(session, session_load, P, SessionToken, Tokens),
    VELUN_COMMAND(session, session_save, P, SessionToken, Tokens, arg<"token", Secret>),
    VELUN_COMMAND(session, session_clear, P, SessionToken, Tokens),
    VELUN_COMMAND(session, encrypted_size, M, Files, arg<"len", Integer>),

    // Service requests.
    VELUN_COMMAND(api_transport, api_request, A, Network, webview<"webview">,
                  state<"requests", api_transport::Requests>, arg<"id", Text>, arg<"request", Request>),
    VELUN_COMMAND(api_transport, api_stream, A, Network, webview<"webview">,
                  state<"requests", api_transport::Requests>, arg<"id", Text>, arg<"request", Request>,
                  arg<"idleTimeoutMs", Integer>, arg<"events", Channel>),
    VELUN_COMMAND(api_transport, api_cancel, M, Network, webview<"webview">,
                  state<"requests", api_transport::Requests>, arg<"id", Text>),

    // Upload journal.
    VELUN_COMMAND(upload_journal, upload_journal_enqueue, P, Journal, UploadJournal, arg<"userId", Text>,
                  arg<"input", JournalInput>, optional<"versionIntent", JournalVersionIntent>,
                  optional<"ownedVersionSource", Boolean, false>),
    VELUN_COMMAND(upload_journal, upload_journal_enqueue_batch, P, Journal, UploadJournal, arg<"userId", Text>,
                  arg<"inputs", JournalInputs>),
    VELUN_COMMAND(upload_journal, upload_journal_write, P, Journal, UploadJournal, arg<"userId", Text>,
                  arg<"fileId", Text>, optional<"record", JournalChange>),
    VELUN_COMMAND(upload_journal, upload_journal_write_batch, P, Journal, UploadJournal, arg<"userId", Text>,
                  arg<"changes", JournalChanges>),
    VELUN_COMMAND(upload_journal, upload_journal_remove_batch, P, Journal, UploadJournal, arg<"userId", Text>,
                  arg<"ids", List<Text>>),
    VELUN_COMMAND(upload_journal, upload_journal_list, P, Journal, UploadJournal, arg<"userId", Text>),
    VELUN_COMMAND(upload_journal, upload_journal_scan, P, Journal, UploadJournal, arg<"userId", Text>, arg<"id", Text>,
                  optional<"intent", JournalScanIntent>),
    VELUN_COMMAND(upload_journal, upload_journal_scans, P, Journal, UploadJournal, arg<"userId", Text>),

    // Transfer engine.
    VELUN_COMMAND(transfer, stat_paths, A, Files, arg<"paths", List<Text>>),
    VELUN_COMMAND(transfer, scan_directory, P, Files, arg<"path", Text>),
    VELUN_COMMAND(transfer, prepare_upload_source, P, Files, application, Transfers, Engine,
                  arg<"transferId", Text>, arg<"path", Text>, optional<"assistant", Boolean, false>, ActivityId),
    VELUN_COMMAND(transfer, fingerprint_upload_source, P, Files, application, Transfers, Engine,
                  arg<"transferId", Text>, arg<"source", UploadSource>, optional<"assistant", Boolean, false>,
                  ActivityId),
    VELUN_COMMAND(transfer, verify_upload_source, M, Files, Engine, arg<"path", Text>,
                  arg<"identity", SourceIdentity>, ActivityId),
    VELUN_COMMAND(version_content, encrypt_for_upload, P, Files, application, Manager, Transfers, Engine,
                  arg<"transferId", Text>, arg<"userId", Text>, arg<"source", TransferSource>,
                  arg<"contentId", Text>, ActivityId),
    VELUN_COMMAND(transfer, upload_single, P, Files, application, Transfers, Engine, arg<"transferId", Text>,
                  arg<"path", Text>, arg<"target", TransferTarget>, arg<"size", Integer>,
                  arg<"identity", TransferIdentity>, ActivityId),
    VELUN_COMMAND(transfer, upload_part, P, Files, application, Transfers, Engine, arg<"transferId", Text>,
                  arg<"source", TransferSource>, arg<"offset", Integer>, arg<"length", Integer>,
                  arg<"target", TransferTarget>, ActivityId),
    VELUN_COMMAND(transfer, download_file, A, Files, application, Transfers,
                  state<"storage", download_storage::DownloadStorage>, Engine, arg<"transferId", Text>,
                  arg<"url", Text>, arg<"destination", DownloadDestination>,
                  optional<"encryption", DownloadEncryption>, optional<"assistantDirectory", Text>, ActivityId),
    VELUN_COMMAND(version_content, prepare_version_source, A, Files, application, Transfers, Engine,
                  arg<"transferId", Text>, arg<"url", Text>, arg<"expectedSize", Integer>,
                  arg<"protection", DownloadProtection>, optional<"encryption", DownloadEncryption>, ActivityId),
    VELUN_COMMAND(transfer, discard_temp, P, Files, application, arg<"path", Text>),
    VELUN_COMMAND(version_content, discard_version_source, P, Files, application, arg<"path", Text>),
    VELUN_COMMAND(transfer, cancel_transfer, A, Files, Transfers, arg<"transferId", Text>),
    VELUN_COMMAND(transfer, transfer_work, M, Files, state<"work", transfer::TransferWork>, arg<"id", Text>,
                  arg<"active", Boolean>),
    VELUN_COMMAND(transfer, transfer_yield, A, Files, application),
    VELUN_COMMAND(transfer, create_download_tree, M, Files, arg<"name", Text>, arg<"folders", List<List<Text>>>),
    VELUN_COMMAND(transfer, download_action, P, Files, arg<"path", Text>, arg<"reveal", Boolean>),

    // Workspace and file hand-off.
    VELUN_COMMAND(qr, qr_matrix, M, Files, arg<"text", Text>),
    VELUN_COMMAND(device, device_name, P, DeviceName),
    VELUN_COMMAND(clipboard, clipboard_write, P, Clipboard, arg<"text", Secret>),
    VELUN_COMMAND(downloads, download_open, M, Files, arg<"path", Text>),
    VELUN_COMMAND(downloads, download_reveal, M, Files, arg<"path", Text>),
    VELUN_COMMAND(file_drag, start_file_drag, A, Files, application, window<"window">,
                  arg<"items", List<DragItem>>, arg<"events", Channel>, arg<"errorMessages", TextMap>),
    VELUN_COMMAND(file_drag, resolve_drag_url, M, Files, state<"refreshes", file_drag::Refreshes>,
                  arg<"requestId", Text>, optional<"info", DragUrlInfo>, optional<"error", Text>),

    // Assistant records and document text.
    VELUN_COMMAND(assistant, assistant_content_consent, P, Files, Engine, application, optional<"path", Text>,
                  optional<"allowed", Boolean>, optional<"wholeMac", Boolean>,
                  optional<"language", ContentLanguage>),
    VELUN_COMMAND(assistant, assistant_content_sources, P, Files, Engine,
                  optional<"updates", List<SourceUpdate>>, optional<"imports", List<SourceImport>>,
                  optional<"path", Text>),
    VELUN_COMMAND(assistant, assistant_content_protect, P, Files, Engine, application, arg<"userId", Text>,
                  arg<"fileIds", List<Text>>, arg<"privacyLevel", Privacy>),
    VELUN_COMMAND(assistant, assistant_content_repair, P, Files, Engine, UploadJournal),
    VELUN_COMMAND(assistant, assistant_read_local_text, A, Files, Engine, application, arg<"path", Text>, ActivityId,
                  optional<"maxChars", Integer>),
    VELUN_COMMAND(assistant, assistant_source_batch, P, Files, Engine, arg<"id", Text>, arg<"active", Boolean>,
                  ActivityId),
    VELUN_COMMAND(assistant::projects, assistant_project_manifest, A, Files, Engine, application, arg<"path", Text>,
                  ActivityId),
    VELUN_COMMAND(assistant::projects, assistant_end_project_upload, A, Files, Engine, application, ActivityId),

    // Assistant engine and access.
    VELUN_COMMAND(assistant, assistant_open, A, Files, Engine, application, arg<"userId", Text>),
    VELUN_COMMAND(assistant, assistant_close, A, Files, Engine, application),
    VELUN_COMMAND(assistant, assistant_recover, A, Files, Engine, application, arg<"userId", Text>),
    VELUN_COMMAND(assistant, assistant_scope, P, Files, Engine),
    VELUN_COMMAND(assistant, assistant_roots, A, Files, Engine, application, arg<"path", Text>,
                  arg<"grant", Boolean>, optional<"volume", Boolean>),
    VELUN_COMMAND(assistant, assistant_whole_mac, A, Files, Engine, application),
    VELUN_COMMAND(assistant, assistant_volumes, A, Files, Engine, application, ActivityId),
    VELUN_COMMAND(assistant, assistant_suggestions, M, Files),
    VELUN_COMMAND(assistant, assistant_activity, M, Files, Engine, arg<"active", Boolean>, ActivityId),
    VELUN_COMMAND(assistant, assistant_cancel, M, Files, Engine, ActivityId),
    VELUN_COMMAND(assistant::presentation, assistant_open_trash, M, Files),

    // Assistant file actions and undo.
    VELUN_COMMAND(assistant, assistant_permit, A, Files, Engine, application, arg<"operation", ChangeInput>,
                  optional<"expected", StampInput>, ActivityId),
    VELUN_COMMAND(assistant, assistant_execute, A, Files, Engine, application, arg<"permit", Text>, ActivityId),
    VELUN_COMMAND(assistant, assistant_set_tags, A, Files, Engine, application, arg<"permit", Text>, ActivityId),
    VELUN_COMMAND(assistant, assistant_undo, A, Files, Engine, application, arg<"id", Text>, ActivityId),
    VELUN_COMMAND(assistant, assistant_journal, A, Files, Engine),
    VELUN_COMMAND(assistant, assistant_tags, A, Files, Engine, application, arg<"path", Text>, ActivityId),
    VELUN_COMMAND(assistant, assistant_rename_preview, A, Files, Engine, application, arg<"path", Text>,
                  arg<"name", Text>, ActivityId),
    VELUN_COMMAND(assistant::listing, assistant_reveal, A, Files, Engine, application, arg<"path", Text>, ActivityId),
    VELUN_COMMAND(assistant::presentation, assistant_disk_space, P, Files),

    // Assistant scanning and protected copies.
    VELUN_COMMAND(assistant::listing, assistant_list, A, Files, Engine, application, arg<"path", Text>,
                  arg<"recursive", Boolean>, arg<"cursor", Integer>, arg<"filters", Filters>,
                  optional<"scope", List<Text>>, ActivityId),
    VELUN_COMMAND(assistant::listing, assistant_stat, A, Files, Engine, application, arg<"path", Text>,
                  arg<"descend", Boolean>, optional<"summary", Boolean>, optional<"scope", List<Text>>, ActivityId),
    VELUN_COMMAND(assistant, assistant_fingerprint, A, Files, Engine, application, arg<"path", Text>, ActivityId),
    VELUN_COMMAND(assistant, assistant_record_copy, A, Files, Engine, application, arg<"path", Text>,
                  arg<"sha256", Text>, ActivityId),
    VELUN_COMMAND(assistant, assistant_track_copy, A, Files, Engine, application, arg<"fileId", Text>,
                  arg<"path", Text>, ActivityId, optional<"privacyLevel", Privacy>),
    VELUN_COMMAND(assistant, assistant_protected_copies, A, Files, Engine, application, ActivityId),

    // Desktop integration.
    VELUN_COMMAND(desktop, desktop_show, M, Files, application, Desktop),
    VELUN_COMMAND(desktop, desktop_ready, M, Files, Desktop),
    VELUN_COMMAND(desktop, desktop_set_tray, M, Files, application, Desktop, arg<"enabled", Boolean>),
    VELUN_COMMAND(desktop, tray_set_labels, M, Files, application, Desktop, arg<"labels", DesktopLabels>),
    VELUN_COMMAND(desktop, tray_set_summary, M, Files, Desktop, arg<"status", Text>, optional<"percent", Small>,
                  arg<"active", Boolean>),
    VELUN_COMMAND(desktop::file_menu, desktop_set_file_menu, M, Files, state<"menu", desktop::file_menu::FileMenu>,
                  arg<"items", MenuItemStates>),
    VELUN_COMMAND(desktop, desktop_set_shortcut, A, Files, application, Desktop,
                  optional<"shortcut", Text>),
    VELUN_COMMAND(desktop, desktop_quit_reply, M, Files, application, Desktop, state<"shutdown", Shutdown>,
                  arg<"requestId", Integer>, arg<"accepted", Boolean>),
    VELUN_COMMAND(desktop::confirmation, desktop_confirm_destructive, P, DesktopConfirm, application,
                  arg<"message", Text>, arg<"confirmLabel", Text>, arg<"cancelLabel", Text>),
    VELUN_COMMAND(desktop::passkey, desktop_open_confirmation, A, DesktopConfirm, application,
                  state<"confirmations", desktop::passkey::Confirmations>, arg<"url", Text>,
                  arg<"expiresAt", Integer>),
    VELUN_COMMAND(desktop::passkey, desktop_finish_confirmation, M, DesktopConfirm,
                  state<"confirmations", desktop::passkey::Confirmations>, arg<"requestId", Text>),
    VELUN_COMMAND(window_state, window_panel_state, M, Files, state<"window_state", window_state::WindowState>,
                  optional<"panel", PanelStateInput>),
    VELUN_COMMAND(notifications, assistant_notification_attention, M, Notification, application),
    VELUN_COMMAND(notifications, assistant_notification_permission, A, Notification, application,
                  arg<"request", Boolean>),
    VELUN_COMMAND(notifications, assistant_notification_send, A, Notification, application, arg<"notice", Notice>),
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
std::span<const std::string_view> permission_only_names() { return permission_only; }

const Command* find(std::span<const Command> table, std::string_view name) {
  const auto it = std::ranges::find(table, name, &Command::name);
  return it == table.end() ? nullptr : &*it;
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
    case Family::Notification:
      return "notification_failed";
    case Family::Files:
      break;
  }
  return "file_io";
}

}  // namespace velun_lib::commands
