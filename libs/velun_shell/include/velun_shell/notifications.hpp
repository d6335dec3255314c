#pragma once
// System notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// What callers may rely on:
// - One notification per key: showing a key again replaces the notification
//   shown under it (the service's id is reused), it never adds a second.
// - A click on a notification (the service's "default" action) calls the
//   click handler with its key, on the main thread; a dismissal calls
//   nothing.
// - Every member is used on the main thread only.
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velun_shell {

class Notifications {
 public:
  using ClickHandler = std::function<void(const std::string& key)>;
  Notifications(std::string app_name, ClickHandler on_click);
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // True when a notification service answers on the session bus.
  bool available();
  // Shows the notification under key; the error is the service's text.
  std::expected<void, std::string> show(const std::string& key, const std::string& title, const std::string& body);
  // Closes the notification shown under key, if any.
  void close(const std::string& key);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velun_shell
