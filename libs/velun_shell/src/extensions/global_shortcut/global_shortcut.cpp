#include "extensions/global_shortcut/global_shortcut.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

namespace velun_shell::detail {
namespace {

using Pressed = std::function<void()>;

void on_press(const char* /*keystring*/, void* data) {
  // keybinder reports key presses only; a release never reaches here.
  (*static_cast<Pressed*>(data))();
}

bool x11_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

}  // namespace

GlobalShortcuts::~GlobalShortcuts() {
  // The X server drops a closed display's grabs by itself.
  if (!x11_display()) return;
  for (const auto& [accelerator, handler] : bound_) keybinder_unbind_all(accelerator.c_str());
}

std::expected<void, std::string> GlobalShortcuts::bind(const std::string& accelerator, Pressed pressed) {
  if (!x11_display()) return std::unexpected(std::string("global shortcuts need an X11 display"));
  if (!started_) {
    keybinder_init();
    started_ = true;
  }
  if (bound_.contains(accelerator)) return std::unexpected(std::string("the shortcut is already registered"));
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
  if (key == 0) return std::unexpected("the shortcut " + accelerator + " cannot be read");
  auto handler = std::make_unique<Pressed>(std::move(pressed));
  if (!keybinder_bind_full(accelerator.c_str(), on_press, handler.get(), nullptr)) {
    return std::unexpected("the shortcut " + accelerator + " is held by another program");
  }
  bound_[accelerator] = std::move(handler);
  return {};
}

std::expected<void, std::string> GlobalShortcuts::unbind(const std::string& accelerator) {
  auto it = bound_.find(accelerator);
  if (it == bound_.end()) return std::unexpected(std::string("the shortcut is not registered"));
  keybinder_unbind_all(accelerator.c_str());
  bound_.erase(it);
  return {};
}

}  // namespace velun_shell::detail
