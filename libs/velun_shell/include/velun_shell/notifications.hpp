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
// - No call waits for the service: every question to it is asynchronous
//   and its answer is told on the main thread, exactly once; a service that
//   does not answer within the limit (60 s unless given) counts as absent.
// - Every member is used on the main thread only.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velun_shell {

class Notifications {
 public:
  using ClickHandler = std::function<void(const std::string& key)>;
  Notifications(std::string app_name, ClickHandler on_click,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
  ~Notifications();
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Tells done whether a notification service answers on the session bus.
  void available(std::function<void(bool)> done);
  // Shows the notification under key; done is told the outcome, the error
  // being the service's text.
  void show(const std::string& key, const std::string& title, const std::string& body,
            std::function<void(std::expected<void, std::string>)> done);
  // Closes the notification shown under key, if any.
  void close(const std::string& key);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velun_shell
