// velun-test: the test flavour of the application, never shipped. It runs the
// same assembly as velun, adds the standard-input driver of the shell and,
// with "--index FILE", serves FILE as "/index.html" in place of the page's.
// "--service-connect-to HOST:PORT:HOST2:PORT2" and "--service-ca FILE" point
// the service requests at the local stand-in of the service; host names and
// certificate checks stay as shipped.
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "api_transport.hpp"
#include "assistant/assistant.hpp"
#include "crypto.hpp"
#include "desktop/desktop.hpp"
#include "desktop/file_menu.hpp"
#include "desktop/passkey.hpp"
#include "download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "lib/run.hpp"
#include "lib/shutdown.hpp"
#include "transfer.hpp"
#include "upload_journal.hpp"
#include "velun_shell_testing/driver.hpp"
#include "window_state.hpp"

namespace {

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
  std::optional<velun_lib::api_transport::TransportConfig> transport;
  auto transport_config = [&]() -> velun_lib::api_transport::TransportConfig& {
    if (!transport) transport.emplace();
    return *transport;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--index" && i + 1 < argc) {
      index_file = argv[++i];
    } else if (arg == "--service-connect-to" && i + 1 < argc) {
      transport_config().connect_to.push_back(argv[++i]);
    } else if (arg == "--service-ca" && i + 1 < argc) {
      std::ifstream in(argv[++i], std::ios::binary);
      transport_config().test_ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (transport_config().test_ca_pem.empty()) {
        std::fprintf(stderr, "velun-test: cannot read %s\n", argv[i]);
        return 2;
      }
      transport_config().proxy = "";
    } else {
      args.push_back(argv[i]);
    }
  }
  std::vector<velun_lib::assets::Asset> table;
  std::vector<unsigned char> index_bytes;
  std::string index_text;
  if (!index_file.empty()) {
    std::ifstream in(index_file, std::ios::binary);
    index_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "velun-test: cannot read %s\n", index_file.c_str());
      return 2;
    }
    index_bytes = compress(index_text);
    for (const auto& asset : velun_lib::assets::table()) {
      if (std::string_view(asset.path) != "/index.html") table.push_back(asset);
    }
    table.push_back({"/index.html", "text/html; charset=utf-8", index_bytes.data(), index_bytes.size(),
                     index_text.size()});
  }
  velun_lib::RunExtras extras;
  extras.assets = table;
  extras.transport = transport;
  extras.extend = [](velun_shell::Builder& builder) {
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
