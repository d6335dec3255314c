#include "lib/context.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/acl.hpp"
#include "lib/build_config.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::context {
namespace {

std::string https_origin(std::string_view host) { return "https://" + std::string(host); }

std::string policy(std::string_view style_src, std::string_view connect_tail) {
  return "default-src 'self'; style-src " + std::string(style_src) + "; connect-src 'self' ipc: " +
         std::string(command_origin) + " " + std::string(connect_tail);
}

// The embedded page: a table of brotli streams, decompressed on request.
class EmbeddedAssets final : public velun_shell::AssetProvider {
 public:
  explicit EmbeddedAssets(std::span<const assets::Asset> table) : table_(table.begin(), table.end()) {}

  std::optional<velun_shell::AssetFile> get(std::string_view path) const override {
    auto it = std::find_if(table_.begin(), table_.end(), [&](const assets::Asset& a) { return path == a.path; });
    if (it == table_.end()) return std::nullopt;
    velun_shell::AssetFile file;
    file.content_type = it->content_type;
    file.bytes.resize(it->served_size);
    std::size_t decoded = file.bytes.size();
    if (BrotliDecoderDecompress(it->stored_size, it->data, &decoded, file.bytes.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != it->served_size) {
      return std::nullopt;
    }
    return file;
  }

  // The shell injects its scripts as user scripts, which run outside the
  // page's policy, and the page has no inline script: nothing to admit.
  std::vector<std::string> script_hashes(std::string_view) const override { return {}; }

 private:
  std::vector<assets::Asset> table_;
};

velun_shell::WindowConfig main_window_config() {
  velun_shell::WindowConfig window;
  window.label = main_window;
  window.url = "index.html";
  window.title = product_name;
  window.width = 1100;
  window.height = 720;
  window.min_width = 800;
  window.min_height = 560;
  window.visible = false;  // the window-state restore shows it
  window.resizable = true;
  window.decorations = true;
  window.focused = true;
  return window;
}

}  // namespace

std::string release_policy() { return policy("'self'", https_origin(build_config::service_host)); }

std::string development_policy() {
  return policy("'self' 'unsafe-inline'", "http://localhost:8787 ws://localhost:1420");
}

std::string updater_settings() { return updater_settings(build_config::update_origin, build_config::updater_pubkey); }

std::string updater_settings(std::string_view origin, std::string_view pubkey) {
  nlohmann::json settings = {
      {"endpoints", {std::string(origin) + std::string(update_path)}},
      {"pubkey", std::string(pubkey)},
  };
  return settings.dump();
}

api_transport::TransportConfig transport_config() {
  api_transport::TransportConfig config;
  config.service_host = build_config::service_host;
  config.user_agent = std::string("Velun/") + build_config::version + " (macOS)";
  return config;
}

std::expected<velun_platform::http::TestNetwork, std::string> local_service_network(
    const std::vector<std::string>& connect_to, const std::filesystem::path& ca_path) {
  velun_platform::http::TestNetwork network;
  for (const auto& text : connect_to) {
    auto mapping = velun_platform::http::ConnectTo::parse(text);
    if (!mapping) return std::unexpected("not a HOST:PORT:127.0.0.1:LOCAL_PORT mapping: \"" + text + "\"");
    network.connect_to.push_back(std::move(*mapping));
  }
  if (!ca_path.empty()) {
    auto pem = velun_platform::files::read_file(ca_path);
    if (!pem) return std::unexpected("cannot read the CA file: " + pem.error().text);
    if (pem->empty()) return std::unexpected("the CA file " + ca_path.string() + " is empty");
    network.ca_pem = std::move(*pem);
  }
  if (!network.connect_to.empty()) network.proxy = "";
  return network;
}

std::expected<std::optional<velun_platform::http::TestNetwork>, std::string> development_network() {
#ifdef VELUN_DEV
  const std::string_view connect_to = build_config::dev_service_connect_to;
  const std::string_view ca = build_config::dev_service_ca;
  if (connect_to.empty() && ca.empty()) return std::nullopt;
  std::vector<std::string> mappings;
  if (!connect_to.empty()) mappings.emplace_back(connect_to);
  auto network = local_service_network(mappings, ca);
  if (!network) return std::unexpected(std::move(network.error()));
  return std::optional(std::move(*network));
#else
  return std::nullopt;
#endif
}

velun_shell::Context generated_context(const assets::Page& page) {
  velun_shell::Context context;
  context.product_name = product_name;
  context.identifier = identifier;
  context.version = build_config::version;
  context.package = {std::string(product_name), 0, 0, 0, "Velun", "Velun", "velun"};
  std::sscanf(build_config::version, "%d.%d.%d", &context.package.major, &context.package.minor,
              &context.package.patch);
  context.windows.push_back(main_window_config());
#ifdef VELUN_DEV
  context.content_security_policy = development_policy();
  context.developer_extras = true;
#else
  context.content_security_policy = release_policy();
#endif
  context.assets = std::make_shared<EmbeddedAssets>(page.assets);
  context.acl = acl::build_permission_tables();
  context.product_hosts = {build_config::web_host, build_config::share_host};
  context.plugin_settings.emplace("updater", updater_settings());
  context.web_process_sandbox = true;
  context.window_icon_rgba = page.window_icon_rgba;
  context.window_icon_size = assets::window_icon_size;
  return context;
}

}  // namespace velun_lib::context
