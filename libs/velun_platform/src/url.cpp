/*
 * Turns URL text into separate parts and decodes form-encoded query strings, with GLib doing the
 * parsing. The query that parse stores is still percent-encoded, which is the form form_pairs
 * expects as input. Both give no value for input GLib rejects, and both copy GLib's strings before
 * releasing them.
 */
#include "velun_platform/url.hpp"

#include <glib.h>

#include <memory>

namespace velun_platform::url {
namespace {

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

std::optional<std::string> text_of(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The -1 for other schemes equals GLib's answer for a missing port.
int default_port(const std::string& scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return -1;
}

}  // namespace

std::optional<Parts> parse(std::string_view text) {
  // GLib reads up to the first NUL, so a longer text would otherwise be accepted on its beginning
  // alone.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(text);
  // Keeping the query encoded preserves an escaped %26, which would otherwise look like a
  // separator between pairs.
  const auto flags = static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_QUERY |
                                            G_URI_FLAGS_SCHEME_NORMALIZE);
  const std::unique_ptr<GUri, UriFree> uri(g_uri_parse(owned.c_str(), flags, nullptr));
  if (!uri) return std::nullopt;
  Parts parts;
  parts.scheme = g_uri_get_scheme(uri.get());
  parts.user = text_of(g_uri_get_user(uri.get()));
  parts.password = text_of(g_uri_get_password(uri.get()));
  parts.host = text_of(g_uri_get_host(uri.get())).value_or("");
  // With normalising, the parser answers the scheme's default port when none
  // is given (and drops an explicit one): that is no port either way.
  const int port = g_uri_get_port(uri.get());
  // Port 443 under https stays unset, while 8443 is stored.
  if (port != -1 && port != default_port(parts.scheme)) parts.port = port;
  parts.path = g_uri_get_path(uri.get());
  parts.query = text_of(g_uri_get_query(uri.get()));
  parts.fragment = text_of(g_uri_get_fragment(uri.get()));
  gchar* written = g_uri_to_string(uri.get());
  parts.text = written;
  g_free(written);
  return parts;
}

std::optional<std::vector<std::pair<std::string, std::string>>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  GUriParamsIter iter;
  // The iterator reads the caller's buffer by length, so no terminator is needed. Form mode also
  // turns "+" into a space: "a=1&b=x+y" gives a=1 and b="x y".
  g_uri_params_iter_init(&iter, query.data(), static_cast<gssize>(query.size()), "&", G_URI_PARAMS_WWW_FORM);
  gchar* name = nullptr;
  gchar* value = nullptr;
  GError* error = nullptr;
  while (g_uri_params_iter_next(&iter, &name, &value, &error)) {
    pairs.emplace_back(name, value);
    g_free(name);
    g_free(value);
  }
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return pairs;
}

}  // namespace velun_platform::url
