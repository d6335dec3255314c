#include "lib/commands/errors.hpp"

#include <array>

namespace velun_lib::commands::errors {
namespace {

constexpr PageText none = PageText::None;

constexpr Code codes[] = {
    // The boundary: the interim body, and the family codes of a body that
    // ended without a result.
    {"not_available", none},  // interim: the page shows `unknown`
    {"key_access_failed"},
    {"keychain_task_failed"},
    {"upload_journal_failed"},
    {"clipboard_task_failed"},
    {"desktop_failed"},
    {"network"},
    {"file_io"},

    // Keys and the session token.
    {"key_store_unavailable"},
    {"key_exists"},
    {"key_setup_active"},
    {"key_pending_missing"},
    {"key_missing"},
    {"crypto_failed"},
    {"recovery_key_checksum"},
    {"recovery_key_malformed"},
    {"recovery_key_wrong"},
    {"keychain_failed"},
    {"session_invalid"},
    {"encryption_too_large"},

    // Service requests.
    {"invalid_request"},
    {"request_timeout"},
    {"response_too_large", none},  // the page's transport reads it as "network"

    // Upload sources and uploads.
    {"symlink_upload"},
    {"macos_package"},
    {"unsupported_file_type"},
    {"invalid_file_name"},
    {"transfer_cancelled"},
    {"transfer_active"},
    {"transfer_start_failed"},
    {"file_not_materialized"},
    {"upload_source_changed"},
    {"size_mismatch"},
    {"temp_path_invalid"},
    {"temp_remove_failed"},
    {"upload_header_size_mismatch"},
    {"invalid_file_range"},
    {"invalid_upload_headers"},
    {"upload_failed"},
    {"upload_stalled"},
    {"storage_error"},
    {"etag_missing"},
    {"assistant_path_denied"},
    {"assistant_stopped"},

    // Downloads.
    {"download_dir_missing"},
    {"download_no_space"},
    {"free_space_unavailable"},
    {"download_stalled"},
    {"download_interrupted"},
    {"download_failed"},
    {"download_url_failed"},
    {"download_event_failed"},
    {"file_drag_start_failed"},
    {"file_encryption_changed"},
    {"invalid_drag_count"},
    {"invalid_drag_data"},
    {"decrypt_failed"},
    {"destination_exists"},
    {"exclusive_publish_unsupported"},
    {"file_name_unavailable"},
    {"download_tree_conflict"},
    {"invalid_download_destination"},
    {"file_name_too_long"},
    {"file_extension_too_long"},
    {"download_action_failed"},

    // Assistant engine and access.
    {"assistant_disk_busy"},
    {"assistant_scan_busy"},
    {"assistant_busy", none},  // a second rewrite batch at once; no message of its own on the page
    {"assistant_limit"},
    {"assistant_network_trash_denied"},
    {"assistant_trash_failed"},
    {"invalid_name"},
    {"name_conflict"},
    {"assistant_network_grant_denied"},
    {"assistant_project_opaque"},
    {"assistant_package_unknown"},
    {"assistant_grant_denied"},
    {"assistant_bundle_denied"},
    {"assistant_measure_limited"},  // a summary entry's reason: its size is partial

    // Assistant records and document text.
    {"assistant_content_policy_corrupt"},
    {"assistant_journal_corrupt"},
    {"assistant_file_changed"},
    {"assistant_content_consent_required"},
    {"assistant_content_private_source"},
    {"assistant_content_too_large"},
    {"assistant_content_read_failed"},

    // Assistant protected copies.
    {"assistant_copy_required"},
    {"assistant_protection_unknown"},

    // Assistant file actions and undo.
    {"assistant_extension_required"},
    {"assistant_folder_trash_denied"},
    {"assistant_package_unconfirmed"},
    {"assistant_undo_order"},
    {"assistant_folder_not_empty"},

    // Opening downloads, the clipboard and QR codes.
    {"download_open_refused"},
    {"download_open_failed"},
    {"clipboard_invalid_text"},
    {"clipboard_failed"},
    {"qr_failed"},

    // Desktop integration: the global shortcut and the window layout.
    {"desktop_shortcut_invalid"},
    {"desktop_shortcut_refused"},
    {"desktop_shortcut_remove_failed"},
    {"desktop_shortcut_rollback_failed"},
    {"window_state_failed"},

    // Passkey sign-in.
    {"verification_failed"},
};

constexpr bool codes_unique() {
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    for (std::size_t j = i + 1; j < std::size(codes); ++j) {
      if (codes[i].code == codes[j].code) return false;
    }
  }
  return true;
}
static_assert(codes_unique(), "every code appears once");

}  // namespace

std::span<const Code> table() { return codes; }

}  // namespace velun_lib::commands::errors
