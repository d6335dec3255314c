#pragma once
// The GTK side of a shell window: a GtkWindow holding one WebKitWebView.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "velun_shell/window.hpp"

namespace velun_shell::detail {

class WindowImpl final : public Window {
 public:
  WindowImpl(std::string label, GtkWindow* window, WebKitWebView* view);
  ~WindowImpl() override;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override;
  void hide() override;
  void focus() override;
  void set_size(int width, int height) override;
  void set_min_size(int width, int height) override;
  void move(int x, int y) override;
  void center() override;
  Geometry geometry() const override;
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;

  // Null once the window is destroyed.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool is_mapped() const;
  void forget() {
    window_ = nullptr;
    view_ = nullptr;
  }
  // The geometry last reported to the window-event hook.
  Geometry last_reported;

 private:
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
};

// The top-level window that hosts a widget, or null.
GtkWindow* window_of(GtkWidget* widget);

}  // namespace velun_shell::detail
