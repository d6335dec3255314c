// velun-test: the test flavour of the application, never shipped. It runs the
// same assembly as velun, adds the standard-input driver of the shell and,
// with "--index FILE", serves FILE as "/index.html" in place of the page's.
// "--print-to FILE" makes the page's print write FILE as PDF without a dialog.
// "--open-dialog-answers FILE" answers the file and folder choosers from
// FILE, one line per chooser (a JSON array of paths, or null), without
// showing them.
// "--asset-dir DIR" adds every file of DIR to the served page files (a built
// development page such as the component gallery).
// "--service-connect-to HOST:PORT:127.0.0.1:LOCAL_PORT" and "--service-ca
// FILE" point the service requests, uploads and downloads at the local
// stand-in of the service, reached without a proxy; host names and
// certificate checks stay as shipped.
// "--update-origin https://HOST[:PORT]" and "--updater-pubkey BASE64" give
// the updater an update host and a public key of the test's own (the Base64
// of a minisign public-key file); each one not given stays built in.
// Every argument, these included, is handed on to the application, so a
// restart starts the test flavour again with the same settings.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_transport/api_transport.hpp"
#include "lib/build_config.hpp"
#include "lib/commands.hpp"
#include "lib/context.hpp"
#include "lib/run.hpp"
#include "velun_shell_testing/driver.hpp"

namespace {

std::string content_type_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

std::vector<unsigned char> compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<unsigned char> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Whether each managed state that a command names is registered, by the
// name the command table gives it.
std::string states_report(velun_shell::AppHandle& app) {
  std::map<std::string, bool> states;
  for (const auto& command : velun_lib::commands::all()) {
    for (const auto& argument : command.arguments) {
      if (argument.source == velun_lib::commands::Source::State) {
        states[std::string(argument.key)] = argument.registered(app.states());
      }
    }
  }
  std::string out = "{";
  for (const auto& [name, present] : states) {
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":" + (present ? "true" : "false");
  }
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::string index_file;
  std::string asset_dir;
  std::string print_file;
  std::string open_answers;
  std::vector<std::string> service_connect_to;
  std::string service_ca;
  std::optional<std::string> update_origin;
  std::optional<std::string> updater_pubkey;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index_file = argv[++i];
    } else if (arg == "--print-to" && i + 1 < argc) {
      print_file = argv[++i];
    } else if (arg == "--open-dialog-answers" && i + 1 < argc) {
      open_answers = argv[++i];
    } else if (arg == "--asset-dir" && i + 1 < argc) {
      asset_dir = argv[++i];
    } else if (arg == "--service-connect-to" && i + 1 < argc) {
      service_connect_to.push_back(argv[++i]);
    } else if (arg == "--service-ca" && i + 1 < argc) {
      service_ca = argv[++i];
    } else if (arg == "--update-origin" && i + 1 < argc) {
      update_origin = argv[++i];
    } else if (arg == "--updater-pubkey" && i + 1 < argc) {
      updater_pubkey = argv[++i];
    }
  }
  // Files that replace or join the embedded page files, compressed as the
  // embedded ones are; kept alive for the whole run.
  struct Extra {
    std::string path;
    std::string type;
    std::vector<unsigned char> packed;
    std::size_t size;
  };
  std::deque<Extra> extras_store;
  auto add_extra = [&](std::string path, const std::filesystem::path& file) -> bool {
    std::ifstream in(file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "velun-test: cannot read %s\n", file.c_str());
      return false;
    }
    extras_store.push_back({std::move(path), content_type_of(file), compress(text), text.size()});
    return true;
  };
  if (!asset_dir.empty()) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(asset_dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const auto relative = std::filesystem::relative(it->path(), asset_dir).generic_string();
      if (!add_extra("/" + relative, it->path())) return 2;
    }
  }
  if (!index_file.empty() && !add_extra("/index.html", index_file)) return 2;

  const velun_lib::assets::Page embedded = velun_lib::assets::embedded_page();
  std::vector<velun_lib::assets::Asset> table;
  if (!extras_store.empty()) {
    auto replaced = [&](std::string_view path) {
      return std::any_of(extras_store.begin(), extras_store.end(), [&](const Extra& e) { return e.path == path; });
    };
    for (const auto& asset : embedded.assets) {
      if (!replaced(asset.path)) table.push_back(asset);
    }
    for (const auto& extra : extras_store) {
      table.push_back({extra.path.c_str(), extra.type.c_str(), extra.packed.data(), extra.packed.size(), extra.size});
    }
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return std::string_view(a.path) < b.path; });
  }
  velun_lib::RunExtras extras;
  extras.page = embedded;
  if (!table.empty()) extras.page.assets = table;
  if (!service_connect_to.empty() || !service_ca.empty()) {
    auto network = velun_lib::context::local_service_network(service_connect_to, service_ca);
    if (!network) {
      std::fprintf(stderr, "velun-test: %s\n", network.error().c_str());
      return 2;
    }
    extras.network = std::move(*network);
  }
  if (update_origin || updater_pubkey) {
    extras.updater_settings =
        velun_lib::context::updater_settings(update_origin.value_or(velun_lib::build_config::update_origin),
                                             updater_pubkey.value_or(velun_lib::build_config::updater_pubkey));
  }
  extras.extend = [print_file, open_answers](velun_shell::Builder& builder) {
    if (!open_answers.empty()) {
      velun_shell::testing::answer_open_dialogs(builder, open_answers, print_file);
    } else if (!print_file.empty()) {
      velun_shell::testing::print_to_file(builder, print_file);
    }
    velun_shell::testing::install_driver(
        builder, {{"pending-requests",
                   [](velun_shell::AppHandle& app) {
                     auto requests = app.states().state<velun_lib::api_transport::Requests>();
                     return std::to_string(requests ? requests->pending_count() : 0);
                   }},
                  {"states", states_report}});
  };
  // Only links of the application's own scheme among them are read.
  return velun_lib::run(argc, argv, extras);
}
