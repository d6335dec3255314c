#include "window/web_view.hpp"

#include <libsoup/soup.h>

#include <cstddef>

#include "app/guard.hpp"
#include "velun_shell/asset_protocol.hpp"

namespace velun_shell::detail {
namespace {

void serve(WebKitURISchemeRequest* request, const Context& context);

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // A page file that cannot be served ends its own request only.
  if (guarded("serving a page file", [&] { serve(request, *static_cast<const Context*>(data)); })) return;
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page file could not be served");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, const Context& context) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto served = context.assets ? asset_protocol::serve(*context.assets, path ? path : "/",
                                                             context.content_security_policy)
                                     : std::nullopt;
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto& bytes = served->file.bytes;
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // With explicit headers WebKit ignores set_content_type: the type goes
  // into the headers, or scripts and stylesheets are refused.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->file.content_type.c_str());
  if (served->content_security_policy) {
    const std::string policy = asset_protocol::locked_down(*served->content_security_policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// WebKit's own clipboard reads outside a user gesture (those the shell's
// clipboard for the page does not take over, such as reading items) ask for
// permission: granted to our own page only, refused to anything else.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page = uri ? uri : "";
  const std::string origin = std::string(asset_origin) + "/";
  if (page.compare(0, origin.size(), origin) == 0) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

WebKitWebContext* new_web_context(const std::string& data_path, const std::string& cache_path,
                                  const Context& context) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_path.c_str(), "base-cache-directory", cache_path.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(web_context, context.web_process_sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // GLib's user data is untyped; the handler only reads the context.
  webkit_web_context_register_uri_scheme(web_context, asset_scheme, serve_asset,
                                         const_cast<Context*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);
  return web_context;
}

std::shared_ptr<WindowImpl> new_window(GtkApplication* app, WebKitWebContext* web_context,
                                       const WindowConfig& config, const Context& context) {
  GtkWidget* widget = gtk_application_window_new(app);
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  gtk_window_set_resizable(gtk_window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, config.focused ? TRUE : FALSE);

  const auto& icon = context.window_icon_rgba;
  const int side = context.window_icon_size;
  if (side > 0 && icon.size() == static_cast<std::size_t>(side) * side * 4) {
    // The pixels live as long as the program; the pixbuf only borrows them.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4,
                                                 nullptr, nullptr);
    gtk_window_set_icon(gtk_window, pixbuf);
    g_object_unref(pixbuf);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // The page is a document-like interface: painting it on the CPU shows the
  // first frame much sooner than setting up GPU compositing (about 1.0 s
  // against 1.7 s here), and does not depend on the graphics driver.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, context.developer_extras ? TRUE : FALSE);
  // The web view sits in a vertical box, where a menu bar can go above it.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), box);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(box);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  auto window = std::make_shared<WindowImpl>(config.label, gtk_window, view);
  if (config.min_width > 0 || config.min_height > 0) window->set_min_size(config.min_width, config.min_height);
  return window;
}

}  // namespace velun_shell::detail
