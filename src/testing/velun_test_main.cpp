// velun-test: the test flavour of the application, never shipped. It runs the
// same assembly as velun, adds the standard-input driver of the shell and,
// with "--index FILE", serves FILE as "/index.html" in place of the page's.
// "--print-to FILE" makes the page's print write FILE as PDF without a dialog.
// "--asset-dir DIR" adds every file of DIR to the served page files (a built
// development page such as the component gallery).
// "--service-connect-to HOST:PORT:127.0.0.1:LOCAL_PORT" and "--service-ca
// FILE" point the service requests, uploads and downloads at the local
// stand-in of the service, reached without a proxy; host names and
// certificate checks stay as shipped.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "api_transport/api_transport.hpp"
#include "assistant/assistant.hpp"
#include "crypto/crypto.hpp"
#include "desktop/desktop.hpp"
#include "desktop/file_menu/file_menu.hpp"
#include "desktop/passkey/passkey.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "lib/context.hpp"
#include "lib/run.hpp"
#include "lib/shutdown.hpp"
#include "transfer/transfer.hpp"
#include "upload_journal/upload_journal.hpp"
#include "velun_shell_testing/driver.hpp"
#include "window_state/window_state.hpp"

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

template <class T>
bool has(velun_shell::AppHandle& app) {
  return app.states().state<T>() != nullptr;
}

std::string states_report(velun_shell::AppHandle& app) {
  std::string out = "{";
  auto add = [&](const char* name, bool present) {
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(name) + "\":" + (present ? "true" : "false");
  };
  add("Shutdown", has<velun_lib::Shutdown>(app));
  add("Requests", has<velun_lib::api_transport::Requests>(app));
  add("Confirmations", has<velun_lib::desktop::passkey::Confirmations>(app));
  add("Assistant", has<velun_lib::assistant::Assistant>(app));
  add("WindowState", has<velun_lib::window_state::WindowState>(app));
  add("Transfers", has<velun_lib::transfer::Transfers>(app));
  add("TransferWork", has<velun_lib::transfer::TransferWork>(app));
  add("Refreshes", has<velun_lib::file_drag::Refreshes>(app));
  add("DownloadStorage", has<velun_lib::download_storage::DownloadStorage>(app));
  add("UploadJournal", has<velun_lib::upload_journal::UploadJournal>(app));
  add("KeyManager", has<velun_lib::crypto::KeyManager>(app));
  add("FileMenu", has<velun_lib::desktop::file_menu::FileMenu>(app));
  add("Desktop", has<velun_lib::desktop::Desktop>(app));
  return out + "}";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  std::string index_file;
  std::string asset_dir;
  std::string print_file;
  std::vector<std::string> service_connect_to;
  std::string service_ca;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index_file = argv[++i];
    } else if (arg == "--print-to" && i + 1 < argc) {
      print_file = argv[++i];
    } else if (arg == "--asset-dir" && i + 1 < argc) {
      asset_dir = argv[++i];
    } else if (arg == "--service-connect-to" && i + 1 < argc) {
      service_connect_to.push_back(argv[++i]);
    } else if (arg == "--service-ca" && i + 1 < argc) {
      service_ca = argv[++i];
    } else {
      args.push_back(argv[i]);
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

  std::vector<velun_lib::assets::Asset> table;
  if (!extras_store.empty()) {
    auto replaced = [&](std::string_view path) {
      return std::any_of(extras_store.begin(), extras_store.end(), [&](const Extra& e) { return e.path == path; });
    };
    for (const auto& asset : velun_lib::assets::table()) {
      if (!replaced(asset.path)) table.push_back(asset);
    }
    for (const auto& extra : extras_store) {
      table.push_back({extra.path.c_str(), extra.type.c_str(), extra.packed.data(), extra.packed.size(), extra.size});
    }
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return std::string_view(a.path) < b.path; });
  }
  velun_lib::RunExtras extras;
  extras.assets = table;
  if (!service_connect_to.empty() || !service_ca.empty()) {
    auto network = velun_lib::context::local_service_network(service_connect_to, service_ca);
    if (!network) {
      std::fprintf(stderr, "velun-test: %s\n", network.error().c_str());
      return 2;
    }
    extras.network = std::move(*network);
  }
  extras.extend = [print_file](velun_shell::Builder& builder) {
    if (!print_file.empty()) velun_shell::testing::print_to_file(builder, print_file);
    velun_shell::testing::install_driver(
        builder, {{"pending-requests",
                   [](velun_shell::AppHandle& app) {
                     auto requests = app.states().state<velun_lib::api_transport::Requests>();
                     return std::to_string(requests ? requests->pending_count() : 0);
                   }},
                  {"states", states_report}});
  };
  return velun_lib::run(static_cast<int>(args.size()), args.data(), extras);
}
