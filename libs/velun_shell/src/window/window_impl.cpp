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
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                : gdk_display_get_primary_monitor(display);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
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

namespace {

Area area_of(GdkMonitor* monitor) {
  // GDK gives monitor rectangles in application pixels: already logical.
  GdkRectangle rectangle{};
  gdk_monitor_get_geometry(monitor, &rectangle);
  return {rectangle.x, rectangle.y, rectangle.width, rectangle.height};
}

int rounded(double value) { return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5); }

}  // namespace

std::expected<std::vector<Area>, std::string> WindowImpl::monitors() const {
  if (!window_) return std::unexpected(std::string("window not found"));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (!display) return std::unexpected(std::string("no display"));
  std::vector<Area> areas;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) areas.push_back(area_of(monitor));
  }
  return areas;
}

std::expected<std::optional<Area>, std::string> WindowImpl::current_monitor() const {
  if (!window_) return std::unexpected(std::string("window not found"));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  // A window not yet realised lies on no monitor.
  GdkMonitor* monitor = (display && surface) ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (!monitor) return std::optional<Area>();
  return std::optional<Area>(area_of(monitor));
}

std::expected<std::optional<Area>, std::string> WindowImpl::primary_monitor() const {
  if (!window_) return std::unexpected(std::string("window not found"));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // X servers without RandR outputs name no primary monitor; the first one
  // stands in for it.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<Area>();
  return std::optional<Area>(area_of(monitor));
}

namespace {
bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  return surface && (gdk_window_get_state(surface) & flag) != 0;
}
}  // namespace

bool WindowImpl::is_fullscreen() const { return has_state(window_, GDK_WINDOW_STATE_FULLSCREEN); }

bool WindowImpl::is_minimized() const { return has_state(window_, GDK_WINDOW_STATE_ICONIFIED); }

std::expected<void, std::string> WindowImpl::set_inner_size(double width, double height) {
  if (!window_) return std::unexpected(std::string("window not found"));
  gtk_window_resize(window_, rounded(width), rounded(height));
  return {};
}

std::expected<void, std::string> WindowImpl::set_outer_position(double x, double y) {
  if (!window_) return std::unexpected(std::string("window not found"));
  gtk_window_move(window_, rounded(x), rounded(y));
  return {};
}

bool WindowImpl::is_mapped() const { return window_ && gtk_widget_get_mapped(GTK_WIDGET(window_)); }

GtkWindow* window_of(GtkWidget* widget) {
  if (!widget) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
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
