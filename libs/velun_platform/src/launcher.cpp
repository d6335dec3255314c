#include "velun_platform/launcher.hpp"

#include <gio/gio.h>

#include <memory>

namespace velun_platform::launcher {
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

Error refused(std::string text) { return Error{Error::Kind::refused, std::move(text)}; }

Error failed(std::string_view step, const GError* error) {
  std::string text(step);
  if (error != nullptr) {
    text += ": ";
    text += error->message;
  }
  return Error{Error::Kind::failed, std::move(text)};
}

// Starts the default application for uri; GIO runs the desktop entry's
// command itself, with no shell in between.
std::expected<void, Error> launch(const std::string& uri) {
  GError* error = nullptr;
  const bool started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  const GErrorPtr owned(error);
  if (!started) return std::unexpected(failed("open", error));
  return {};
}

}  // namespace

std::expected<std::string, Error> file_uri(const std::filesystem::path& path) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos)
    return std::unexpected(refused("not an absolute path"));
  GError* error = nullptr;
  const GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  const GErrorPtr owned(error);
  if (!uri) return std::unexpected(failed("file URI", error));
  return std::string(uri.get());
}

std::expected<void, Error> open_file(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  return launch(*uri);
}

std::expected<void, Error> show_item(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  const GErrorPtr owned(error);
  if (bus == nullptr) return std::unexpected(failed("session bus", error));
  const gchar* uris[] = {uri->c_str(), nullptr};
  GError* call_error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &call_error);
  const GErrorPtr call_owned(call_error);
  g_object_unref(bus);
  if (reply == nullptr) return std::unexpected(failed("show item", call_error));
  g_variant_unref(reply);
  return {};
}

std::expected<void, Error> reveal(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(refused("not an absolute path"));
  if (show_item(path)) return {};
  // No file manager answers ShowItems: open the folder instead.
  return open_file(path.parent_path());
}

std::expected<void, Error> open_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::unexpected(refused("not an https URL"));
  const std::string text(url);
  GError* error = nullptr;
  const std::unique_ptr<GUri, UriFree> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error));
  const GErrorPtr owned(error);
  if (!parsed) return std::unexpected(refused("not an https URL"));
  const gchar* host = g_uri_get_host(parsed.get());
  if (g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), "https") != 0 || host == nullptr || *host == '\0')
    return std::unexpected(refused("not an https URL"));
  // The parsed value is what is handed on, never the text again.
  const GText checked(g_uri_to_string(parsed.get()));
  return launch(checked.get());
}

std::expected<void, Error> open_trash() { return launch("trash:///"); }

}  // namespace velun_platform::launcher
