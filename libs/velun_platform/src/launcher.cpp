#include "velun_platform/launcher.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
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

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Types whose handler runs the file's content as a program.
constexpr std::array<const char*, 5> kProgramTypes = {
    "application/x-executable", "application/x-ms-dos-executable", "application/x-msi", "application/x-desktop",
    "application/x-sharedlib"};

bool program_type(const gchar* type) {
  for (const char* program : kProgramTypes) {
    if (g_content_type_is_a(type, program)) return true;
  }
  return false;
}

// The first bytes of a file, as many as the desktop sniffs types from.
std::expected<std::string, Error> first_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(failed("read", nullptr));
  std::string bytes(4096, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

// The type the file's name gives, when its content agrees and neither is a
// program.
std::expected<GText, Error> document_type(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::unexpected(refused("not an absolute path"));
  const std::string name = path.filename().string();
  GText by_name(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  auto bytes = first_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  const GText sniffed(g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(bytes->data()),
                                           bytes->size(), nullptr));
  if (!by_name || !sniffed) return std::unexpected(refused("no content type"));
  if (!g_content_type_equals(by_name.get(), sniffed.get())) return std::unexpected(refused("content of another type"));
  if (program_type(by_name.get())) return std::unexpected(refused("a program"));
  return by_name;
}

}  // namespace

std::expected<void, Error> check_document(const std::filesystem::path& path) {
  auto type = document_type(path);
  if (!type) return std::unexpected(type.error());
  return {};
}

std::expected<void, Error> open_document(const std::filesystem::path& path) {
  auto type = document_type(path);
  if (!type) return std::unexpected(type.error());
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  const std::unique_ptr<GAppInfo, ObjectUnref> app(g_app_info_get_default_for_type(type->get(), FALSE));
  if (!app) return std::unexpected(failed("no application for " + std::string(type->get()), nullptr));
  GList uris{uri->data(), nullptr, nullptr};
  GError* error = nullptr;
  const bool started = g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
  const GErrorPtr owned(error);
  if (!started) return std::unexpected(failed("open", error));
  return {};
}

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

namespace {

// The https URL as parsed, to be handed on instead of the text.
std::expected<std::string, Error> https_url(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::unexpected(refused("not an https URL"));
  const std::string text(url);
  GError* error = nullptr;
  const std::unique_ptr<GUri, UriFree> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error));
  const GErrorPtr owned(error);
  if (!parsed) return std::unexpected(refused("not an https URL"));
  const gchar* host = g_uri_get_host(parsed.get());
  if (g_ascii_strcasecmp(g_uri_get_scheme(parsed.get()), "https") != 0 || host == nullptr || *host == '\0')
    return std::unexpected(refused("not an https URL"));
  const GText checked(g_uri_to_string(parsed.get()));
  return std::string(checked.get());
}

}  // namespace

std::expected<void, Error> open_url(std::string_view url) {
  auto checked = https_url(url);
  if (!checked) return std::unexpected(checked.error());
  return launch(*checked);
}

void open_url_async(std::string_view url, std::function<void(std::expected<void, Error>)> done) {
  auto checked = https_url(url);
  if (!checked) return done(std::unexpected(checked.error()));
  using Done = std::function<void(std::expected<void, Error>)>;
  g_app_info_launch_default_for_uri_async(
      checked->c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> told(static_cast<Done*>(data));
        GError* error = nullptr;
        const bool started = g_app_info_launch_default_for_uri_finish(result, &error);
        const GErrorPtr owned(error);
        if (!started) return (*told)(std::unexpected(failed("open", error)));
        (*told)({});
      },
      new Done(std::move(done)));
}

std::expected<void, Error> open_trash() { return launch("trash:///"); }

}  // namespace velun_platform::launcher
