#pragma once
// System notifications of the assistant's conversations, through the
// desktop's notification service: one notification per conversation, none
// while the user looks at the main window, and a click that opens the
// conversation in the page ("assistant://notification-click").
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velun_shell/app.hpp"
#include "velun_shell/notifications.hpp"

namespace velun_lib::notifications {

inline constexpr std::size_t max_title_bytes = 200;
inline constexpr std::size_t max_body_bytes = 500;

// The argument "notice" of assistant_notification_send.
struct Notice {
  std::string conversationId;
  std::string title;
  std::string body;

  // "assistant:" and the conversation's UUID in lower-case hyphenated form;
  // "invalid_request" when the id is no UUID or a length is out of bounds.
  std::expected<std::string, std::string> identifier() const;
};

// Reads a notice from its object or array form; the error is the reader's.
std::expected<Notice, std::string> read_notice(const nlohmann::json& json);

// A UUID in any usual form (hyphenated, 32 hex digits, braced, URN) in
// lower-case hyphenated form; none when it is no UUID.
std::optional<std::string> canonical_uuid(std::string_view text);

// The conversation of a notification key; none unless "assistant:" + UUID.
std::optional<std::string> conversation_of(std::string_view key);

// Managed state registered by setup: the notifications shown.
struct Notifier {
  std::shared_ptr<velun_shell::Notifications> service;
  std::string main_window;
};

// Second window-event handler; acts on the main window only: tells the page
// ("assistant://notification-window") that the window gained the focus
// ("focus") or was asked to close ("close").
void window_event(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
                  std::string_view main_window);

// The attention reply: "visible", "focused", "native".
struct Attention {
  bool visible = false;
  bool focused = false;
  std::string to_json() const;
};

namespace freedesktop {
// Registers the notifier; a click emits "assistant://notification-click".
// Reports nothing: notifications are optional for start-up.
void setup(velun_shell::AppHandle& app, std::string_view main_window);
}  // namespace freedesktop

namespace commands {
std::expected<Attention, std::string> assistant_notification_attention(velun_shell::AppHandle& app);
void assistant_notification_permission(velun_shell::AppHandle& app, bool request,
                                       std::function<void(std::expected<std::string, std::string>)> done);
void assistant_notification_send(velun_shell::AppHandle& app, const nlohmann::json& notice,
                                 std::function<void(std::expected<void, std::string>)> done);
}  // namespace commands

}  // namespace velun_lib::notifications
