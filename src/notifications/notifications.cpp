#include "notifications/notifications.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <optional>
#include <utility>

#include "events/events.hpp"

namespace velun_lib::notifications {
namespace {

using nlohmann::json;

constexpr std::string_view key_prefix = "assistant:";
const std::string invalid_request = "invalid_request";
const std::string notification_failed = "notification_failed";

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::shared_ptr<velun_shell::Window> main_window_of(velun_shell::AppHandle& app, const Notifier& notifier) {
  return app.window(notifier.main_window);
}

// The user is looking at the conversation's window: nothing to notify.
bool looking(velun_shell::AppHandle& app, const Notifier& notifier) {
  auto window = main_window_of(app, notifier);
  return window && window->is_visible() && !window->is_minimized() && window->is_focused();
}

void on_click(velun_shell::AppHandle& app, const std::string& key) {
  auto conversation = conversation_of(key);
  if (!conversation) return;
  if (!app.emit(events::assistant_notification_click, json(*conversation).dump())) {
    std::fputs("[WARN] Nie udało się otworzyć rozmowy z powiadomienia.\n", stderr);
  }
}

}  // namespace

std::optional<std::string> canonical_uuid(std::string_view text) {
  if (starts_with_nocase(text, "urn:uuid:")) text.remove_prefix(9);
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(digits[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

std::optional<std::string> conversation_of(std::string_view key) {
  if (key.size() < key_prefix.size() || !key.starts_with(key_prefix)) return std::nullopt;
  return canonical_uuid(key.substr(key_prefix.size()));
}

std::expected<std::string, std::string> Notice::identifier() const {
  auto uuid = canonical_uuid(conversationId);
  if (!uuid || title.empty() || title.size() > max_title_bytes || body.size() > max_body_bytes) {
    return std::unexpected(invalid_request);
  }
  return std::string(key_prefix) + *uuid;
}

std::expected<Notice, std::string> read_notice(const json& value) {
  static constexpr const char* keys[] = {"conversationId", "title", "body"};
  std::string texts[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const json* text = nullptr;
    if (value.is_array() && i < value.size()) text = &value[i];
    if (value.is_object()) {
      if (auto it = value.find(keys[i]); it != value.end()) text = &*it;
    }
    if (!text || !text->is_string()) return std::unexpected("invalid type for `" + std::string(keys[i]) + "`");
    texts[i] = text->get<std::string>();
  }
  return Notice{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
}

std::string Attention::to_json() const {
  return nlohmann::ordered_json{{"visible", visible}, {"focused", focused}, {"native", true}}.dump();
}

void window_event(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
                  std::string_view main_window) {
  if (window.label() != main_window) return;
  const char* payload = nullptr;
  if (event.kind == velun_shell::WindowEvent::Kind::CloseRequested) payload = "\"close\"";
  if (event.kind == velun_shell::WindowEvent::Kind::Focused && event.focused) payload = "\"focus\"";
  if (!payload) return;
  if (!app.emit(events::assistant_notification_window, payload)) {
    std::fputs("[WARN] Nie udało się przekazać stanu okna dla powiadomień.\n", stderr);
  }
}

namespace freedesktop {

void setup(velun_shell::AppHandle& app, std::string_view main_window) {
  auto service = std::make_shared<velun_shell::Notifications>(
      "Velun", [&app](const std::string& key) { on_click(app, key); });
  app.states().manage(std::make_shared<Notifier>(Notifier{std::move(service), std::string(main_window)}));
}

}  // namespace freedesktop

namespace commands {

std::expected<Attention, std::string> assistant_notification_attention(velun_shell::AppHandle& app) {
  auto notifier = app.states().state<Notifier>();
  if (!notifier) return std::unexpected(notification_failed);
  auto window = main_window_of(app, *notifier);
  if (!window) return std::unexpected(notification_failed);
  const bool visible = window->is_visible() && !window->is_minimized();
  return Attention{visible, window->is_focused()};
}

void assistant_notification_permission(velun_shell::AppHandle& app, bool,
                                       std::function<void(std::expected<std::string, std::string>)> done) {
  // The desktop asks the user nothing: a service that answers shows them.
  velun_shell::post_main([&app, done = std::move(done)]() mutable {
    auto notifier = app.states().state<Notifier>();
    if (!notifier) return done(std::string("denied"));
    notifier->service->available(
        [done = std::move(done)](bool answers) { done(std::string(answers ? "granted" : "denied")); });
  });
}

void assistant_notification_send(velun_shell::AppHandle& app, const json& value,
                                  std::function<void(std::expected<void, std::string>)> done) {
  auto notice = read_notice(value);
  if (!notice) return done(std::unexpected(invalid_request));
  auto key = notice->identifier();
  if (!key) return done(std::unexpected(key.error()));
  velun_shell::post_main([&app, notice = std::move(*notice), key = std::move(*key), done = std::move(done)]() mutable {
    auto notifier = app.states().state<Notifier>();
    if (!notifier) return done({});
    notifier->service->available([&app, notifier, notice = std::move(notice), key = std::move(key),
                                  done = std::move(done)](bool answers) mutable {
      if (!answers) return done({});
      // Looked at when the service has answered: the user may have turned
      // to the window meanwhile.
      if (looking(app, *notifier)) {
        notifier->service->close(key);
        return done({});
      }
      notifier->service->show(key, notice.title, notice.body, [done = std::move(done)](auto shown) {
        if (!shown) return done(std::unexpected(notification_failed));
        done({});
      });
    });
  });
}

}  // namespace commands

}  // namespace velun_lib::notifications
