/*
 * Carries out window operations by calling GTK on a GtkWindow pointer that is only borrowed. The
 * operations test that pointer first, because forget() clears it along with the web view; after
 * that the setters do nothing, the queries answer false or a default geometry, and show() alone
 * returns an error. The free functions at the end go from a widget or an abstract Window back to
 * the GTK objects.
 */
#include "window/window_impl.hpp"

#include "velun_shell/testing_access.hpp"

namespace velun_shell::detail {

WindowImpl::WindowImpl(std::string label, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {}

WindowImpl::~WindowImpl() = default;

std::expected<void, std::string> WindowImpl::show() {
  if (!window_) return std::unexpected(std::string("window not found"));
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

void WindowImpl::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void WindowImpl::focus() {
  if (window_) gtk_window_present(window_);
}

void WindowImpl::set_size(int width, int height) {
  if (window_) gtk_window_resize(window_, width, height);
}

void WindowImpl::set_min_size(int width, int height) {
  if (!window_) return;
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void WindowImpl::move(int x, int y) {
  if (window_) gtk_window_move(window_, x, y);
}

void WindowImpl::center() {
  if (!window_) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    // A hidden window is left to GTK to place when it is shown.
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // Without a surface the window lies on no known monitor, so the primary one is used; there may
  // be none.
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                : gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  // A work area at x 1920 and 1920 wide centres an 800 wide window at 1920 + 1120 / 2 = 2480.
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

Geometry WindowImpl::geometry() const {
  Geometry g;
  if (!window_) return g;
  gtk_window_get_position(window_, &g.x, &g.y);
  gtk_window_get_size(window_, &g.width, &g.height);
  return g;
}

bool WindowImpl::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool WindowImpl::is_focused() const { return window_ && gtk_window_is_active(window_); }

bool WindowImpl::is_minimized() const {
  if (!window_) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // The minimized state lives on the GDK window, so an unrealized window counts as not minimized.
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool WindowImpl::is_mapped() const { return window_ && gtk_widget_get_mapped(GTK_WIDGET(window_)); }

GtkWindow* window_of(GtkWidget* widget) {
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  // For an unanchored widget GTK returns the topmost ancestor, which need not be a window.
  return (top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top)) ? GTK_WINDOW(top) : nullptr;
}

WebKitWebView* web_view_of(Window& window) {
  auto* impl = dynamic_cast<WindowImpl*>(&window);
  return impl ? impl->web_view() : nullptr;
}

bool is_mapped(Window& window) {
  auto* impl = dynamic_cast<WindowImpl*>(&window);
  return impl && impl->is_mapped();
}

}  // namespace velun_shell::detail
