#include "lib/run.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "api_transport/api_transport.hpp"
#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "crypto/crypto.hpp"
#include "desktop/confirmation/confirmation.hpp"
#include "desktop/desktop.hpp"
#include "notifications/notifications.hpp"
#include "session/session.hpp"
#include "desktop/passkey/passkey.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "lib/build_config.hpp"
#include "lib/context.hpp"
#include "lib/dispatch.hpp"
#include "lib/file_drag_writer.hpp"
#include "lib/shutdown.hpp"
#include "transfer/transfer.hpp"
#include "upload_journal/upload_journal.hpp"
#include "version_content/version_content.hpp"
#include "velun_shell/context_thread.hpp"
#include "velun_shell/drag.hpp"
#include "window_state/window_state.hpp"

namespace velun_lib {
namespace {

// The assistant's state, asking the user through the desktop's native
// confirmation.
std::shared_ptr<assistant::Assistant> assistant_engine() {
  auto engine = std::make_shared<assistant::Assistant>(assistant::content::SharedPolicies::shared());
  engine->set_ask(desktop::confirmation::desktop_confirm_destructive);
  return engine;
}

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr const char* url_scheme = "velun";

void cancel_window_requests(velun_shell::States& states, const std::string& window_label, const char* warning) {
  auto requests = states.state<api_transport::Requests>();
  if (!requests) return;
  if (auto cancelled = requests->cancel_window(window_label); !cancelled) {
    std::fprintf(stderr, "%s%s\n", warning, cancelled.error().c_str());
  }
}

// Builds the context on a thread of its own with an 8 MiB stack and joins it
// at once; a failure ends the process with 101 after its line.
std::optional<velun_shell::Context> create_context(const assets::Page& page) {
  std::optional<velun_shell::Context> context;
  auto built = velun_shell::run_on_own_thread("generated-context", context_stack_bytes,
                                              [&] { context = context::generated_context(page); });
  if (built) return context;
  const auto& failure = built.error();
  if (failure.kind == velun_shell::ThreadFailure::Kind::NotStarted) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(failure.error));
  } else {
    std::fprintf(stderr, "thread 'generated-context' failed: %s\n", failure.what.c_str());
    std::fputs("the generated context failed during creation\n", stderr);
  }
  return std::nullopt;
}

}  // namespace

namespace startup {

bool on_navigation(velun_shell::States& states, const std::string& window_label) {
  cancel_window_requests(states, window_label, "[WARN] Nie udało się anulować żądań zamykanego widoku: ");
  return true;
}

void on_page_load(velun_shell::States& states, const std::string& window_label, const velun_shell::PageLoad& load) {
  if (load.phase != velun_shell::PageLoad::Phase::Started) return;
  cancel_window_requests(states, window_label, "[WARN] Nie udało się anulować żądań przeładowanego widoku: ");
  // The page that was asked for fresh download URLs is gone, and the new
  // one never answers for downloads it did not start.
  if (auto refreshes = states.state<file_drag::Refreshes>()) refreshes->fail_network("download_url_failed");
}

std::expected<void, std::string> setup(velun_shell::AppHandle& app) {
  auto& states = app.states();
  auto cache_dir = app.cache_dir();
  if (!cache_dir) return std::unexpected(cache_dir.error());
  auto data_dir = app.data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  // The single-instance lock comes before any clean-up, so that a second
  // launch stops before it can touch the running instance's files.
  auto storage = download_storage::DownloadStorage::open(*cache_dir, *data_dir);
  if (!storage) return std::unexpected(storage.error());
  if (auto cleaned = version_content::cleanup(*cache_dir); !cleaned) return std::unexpected(cleaned.error());
  states.manage(*storage);

  data_dir = app.data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto journal = upload_journal::UploadJournal::open(*data_dir, assistant::content::remember_encrypted_uploads, {},
                                                     assistant::content::mark_unrecorded);
  if (!journal) return std::unexpected(journal.error());
  auto retained = (*journal)->retained_paths();
  if (!retained) return std::unexpected(retained.error());
  states.manage(*journal);

  states.manage(crypto::system_keys(context::identifier));
  if (auto desktop = desktop::setup(app, context::main_window); !desktop) return std::unexpected(desktop.error());
  notifications::freedesktop::setup(app, context::main_window);
  window_state::restore(app, context::main_window);

  auto sweep_dir = app.cache_dir();
  app.runtime().spawn_blocking_raw([sweep_dir = std::move(sweep_dir), retained = std::move(*retained)] {
    if (!sweep_dir) {
      std::fputs("[WARN] Nie znaleziono katalogu pamięci podręcznej do sprzątania.\n", stderr);
      return;
    }
    transfer::cleanup_uploads(*sweep_dir, retained);
  });
  return {};
}

}  // namespace startup

int run(int argc, char** argv, const RunExtras& extras) {
  using Network = std::expected<std::optional<velun_platform::http::TestNetwork>, std::string>;
  Network network = extras.network ? Network(extras.network) : context::development_network();
  if (!network) {
    std::fprintf(stderr, "velun: the development service settings cannot be used: %s\n", network.error().c_str());
    return 101;
  }
  auto transport = context::transport_config();
  if (*network) transport.network = **network;
  velun_shell::Builder builder;
  // The quit protocol finds the exit record under its own type.
  auto shutdown = std::make_shared<Shutdown>();
  builder.plugin(velun_shell::plugins::dialog())
      .plugin(velun_shell::plugins::updater())
      .plugin(velun_shell::plugins::process())
      .plugin(velun_shell::plugins::notification())
      .manage(shutdown)
      .manage(std::static_pointer_cast<desktop::quit::ExitRecord>(shutdown))
      .manage(std::make_shared<api_transport::Requests>(std::move(transport)))
      .manage(session::TokenStores::system(std::string(context::identifier)));
  // The upload and download commands find the same network here.
  if (*network) builder.manage(std::make_shared<velun_platform::http::TestNetwork>(std::move(**network)));
  velun_shell::States& states = builder.states();
  builder
      .plugin({"api-navigation",
               [&states](velun_shell::Window& window, const std::string&) {
                 return startup::on_navigation(states, window.label());
               }})
      .on_page_load([&states](velun_shell::Window& window, const velun_shell::PageLoad& load) {
        startup::on_page_load(states, window.label(), load);
      })
      .manage(std::make_shared<desktop::passkey::Confirmations>(build_config::web_host))
      .manage(assistant_engine())
      .plugin(velun_shell::plugins::global_shortcut())
      .manage(std::make_shared<window_state::WindowState>());
  // The window-event handlers need the application handle, which exists
  // only once built; the hook reaches it through this slot.
  auto app_slot = std::make_shared<velun_shell::AppHandle*>(nullptr);
  builder.on_page_load([app_slot](velun_shell::Window& window, const velun_shell::PageLoad& load) {
    if (*app_slot) desktop::on_page_load(**app_slot, window, load, context::main_window);
  });
  builder.on_window_event([app_slot](velun_shell::Window& window, velun_shell::WindowEvent& event) {
    if (!*app_slot) return;
    velun_shell::AppHandle& app = **app_slot;
    window_state::track(app, window, event, context::main_window);
    notifications::window_event(app, window, event, context::main_window);
    desktop::on_window_event(app, window, event, context::main_window);
  });
  builder.manage(std::make_shared<transfer::Transfers>())
      .manage(std::make_shared<transfer::TransferWork>())
      .manage(std::make_shared<file_drag::Refreshes>())
      .setup(startup::setup)
      .invoke_handler(dispatch::dispatch);
  if (extras.extend) extras.extend(builder);

  auto context = create_context(extras.page);
  if (!context) return 101;
  if (extras.updater_settings) context->plugin_settings["updater"] = *extras.updater_settings;
  auto app = std::move(builder).build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "Nie udało się uruchomić aplikacji Velun: %s\n", app.error().c_str());
    return 101;
  }
  *app_slot = app->get();
  (*app_slot)->states().manage(velun_shell::make_drag_backend(**app_slot));
  (*app_slot)->states().manage(std::make_shared<file_drag::Writer>(file_drag_writer(**app_slot)));
  static char program[] = "velun";
  char* fallback[] = {program, nullptr};
  if (argc <= 0 || argv == nullptr) {
    argc = 1;
    argv = fallback;
  }
  return (*app)->run(argc, argv, url_scheme, [](velun_shell::AppHandle& handle, velun_shell::RunEvent& event) {
    desktop::on_run_event(handle, event, context::main_window);
  });
}

}  // namespace velun_lib
