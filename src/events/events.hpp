#pragma once
// The events between the native side and the page: each name, which way it
// goes and what its payload holds. Native code emits and listens by these
// names; the page's list (ui/src/shell/events.ts) is checked against this
// table by a test, so neither side can rename an event alone.
#include <cstdint>
#include <span>
#include <string_view>

namespace velun_lib::events {

enum class Direction : std::uint8_t {
  ToPage,    // emitted by the native side, heard by the page's listeners
  ToNative,  // emitted by the page to its own window, heard natively
};

struct Event {
  std::string_view name;
  Direction direction;
  std::string_view payload;  // the payload's JSON shape, as the page reads it
};

// A transfer step's progress, at most one per 100 ms per step.
inline constexpr char transfer_progress[] = "transfer://progress";
// An upload source's contents are being fetched before the upload can start.
inline constexpr char transfer_materializing[] = "transfer://materializing";
// A native download asks the page for a fresh download URL (answered with
// the resolve_drag_url command).
inline constexpr char transfer_download_refresh[] = "transfer://download-refresh";
// The main window gained the focus or is asked to close.
inline constexpr char assistant_notification_window[] = "assistant://notification-window";
// An exit waits for the page's answer (desktop_quit_reply); the payload is
// the question's id.
inline constexpr char desktop_quit[] = "desktop://quit";
// A code of the browser's passkey confirmation, for the main window.
inline constexpr char desktop_passkey_complete[] = "desktop://passkey-complete";
// A click on an assistant notification: the conversation to open.
inline constexpr char assistant_notification_click[] = "assistant://notification-click";
// The page asks its window to store the sidebar's width.
inline constexpr char window_state_sidebar_request[] = "window-state://sidebar-request";
// The stored sidebar width, answering a request that carried a requestId.
inline constexpr char window_state_sidebar_response[] = "window-state://sidebar-response";
// A menu-bar, status-icon or shortcut action the page carries out.
inline constexpr char desktop_action[] = "desktop://action";

inline constexpr Event table[] = {
    {transfer_progress, Direction::ToPage, "{transferId: text, sentBytes: integer, totalBytes: integer}"},
    {transfer_materializing, Direction::ToPage, "text (the transfer id)"},
    {transfer_download_refresh, Direction::ToPage, "{type: \"refresh\", transferId: text, requestId: text}"},
    {assistant_notification_window, Direction::ToPage, "\"focus\" or \"close\""},
    {desktop_quit, Direction::ToPage, "number (the question's id)"},
    {desktop_passkey_complete, Direction::ToPage, "text (the confirmation code)"},
    {assistant_notification_click, Direction::ToPage, "text (the conversation's lower-case UUID)"},
    {window_state_sidebar_request, Direction::ToNative, "{requestId?: text, width?: number}"},
    {window_state_sidebar_response, Direction::ToPage, "{requestId: text, width: number}"},
    {desktop_action, Direction::ToPage, "\"assistant\", \"files\" or \"folder\""},
};

}  // namespace velun_lib::events
