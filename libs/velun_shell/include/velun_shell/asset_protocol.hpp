#pragma once
// What the page-serving scheme answers, without the web view: the file for a
// requested path (unknown paths get "/index.html") and the
// Content-Security-Policy header of HTML pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun_shell {

struct AssetFile {
  std::vector<std::uint8_t> bytes;  // decompressed
  std::string content_type;
};

// The embedded page files.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The file at an absolute path ("/index.html"), or nothing.
  virtual std::optional<AssetFile> get(std::string_view path) const = 0;
  // Script sources ("'sha256-…'") to admit on that page: the ones admitted on
  // every page followed by the page's own inline-script hashes.
  virtual std::vector<std::string> script_hashes(std::string_view path) const = 0;
};

namespace asset_protocol {

inline constexpr std::string_view fallback_path = "/index.html";

struct Served {
  std::string path;  // the path actually served
  AssetFile file;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// The policy sent with an HTML page: the configured one with "script-src"
// made to exist and hold "'self'", followed by the given hashes. Other
// directives are kept as configured.
std::string html_policy(std::string_view configured, const std::vector<std::string>& script_hashes);

// The policy with "form-action", "base-uri" and "frame-src" set to 'none'
// where it does not set them itself: the window's page submits no form,
// moves no base address and frames nothing, so none of these can take the
// window elsewhere.
std::string locked_down(std::string_view policy);

bool is_html(std::string_view content_type);

// Answers one request; nothing only when not even "/index.html" exists.
std::optional<Served> serve(const AssetProvider& assets, std::string_view path, std::string_view policy);

}  // namespace asset_protocol
}  // namespace velun_shell
