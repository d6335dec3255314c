#include "velun_shell/notifications.hpp"

#include <libnotify/notify.h>

#include <map>
#include <utility>

namespace velun_shell {

struct Notifications::Impl {
  std::string app_name;
  ClickHandler on_click;
  std::map<std::string, NotifyNotification*> shown;

  ~Impl() {
    for (auto& [key, notification] : shown) g_object_unref(notification);
  }

  bool ready() { return notify_is_initted() || notify_init(app_name.c_str()); }
};

namespace {

struct ClickTarget {
  Notifications::Impl* impl;
  std::string key;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* target = static_cast<ClickTarget*>(data);
  if (target->impl->on_click) target->impl->on_click(target->key);
}

void free_target(gpointer data) { delete static_cast<ClickTarget*>(data); }

}  // namespace

Notifications::Notifications(std::string app_name, ClickHandler on_click)
    : impl_(std::make_unique<Impl>(Impl{std::move(app_name), std::move(on_click), {}})) {}

Notifications::~Notifications() = default;

bool Notifications::available() {
  if (!impl_->ready()) return false;
  // GetServerInformation: no answer, no service.
  return notify_get_server_info(nullptr, nullptr, nullptr, nullptr) != FALSE;
}

std::expected<void, std::string> Notifications::show(const std::string& key, const std::string& title,
                                                     const std::string& body) {
  if (!impl_->ready()) return std::unexpected(std::string("the notification library could not start"));
  NotifyNotification* notification = nullptr;
  if (auto it = impl_->shown.find(key); it != impl_->shown.end()) {
    notification = it->second;
    notify_notification_update(notification, title.c_str(), body.c_str(), nullptr);
  } else {
    notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    notify_notification_add_action(notification, "default", "Open", on_default_action,
                                   new ClickTarget{impl_.get(), key}, free_target);
    impl_->shown.emplace(key, notification);
  }
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    std::string text = error ? error->message : "the notification service refused the notification";
    if (error) g_error_free(error);
    return std::unexpected(std::move(text));
  }
  return {};
}

void Notifications::close(const std::string& key) {
  auto it = impl_->shown.find(key);
  if (it == impl_->shown.end()) return;
  notify_notification_close(it->second, nullptr);
  g_object_unref(it->second);
  impl_->shown.erase(it);
}

}  // namespace velun_shell
