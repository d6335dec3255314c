#include "desktop/confirmation/confirmation.hpp"

#include <future>
#include <memory>

#include "desktop/desktop.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::desktop::confirmation {

void show(velun_shell::AppHandle& app, const std::string& message, const std::string& confirm_label,
          const std::string& cancel_label, std::function<void(bool)> done) {
  if (!velun_shell::on_main_thread()) {
    done(false);
    return;
  }
  auto desktop = app.states().state<Desktop>();
  const std::string parent = desktop ? desktop->main_window : std::string();
  app.ask_destructive(parent, {"Velun", message, confirm_label, cancel_label}, std::move(done));
}

std::expected<bool, std::string> desktop_confirm_destructive(velun_shell::AppHandle& app, const std::string& message,
                                                             const std::string& confirm_label,
                                                             const std::string& cancel_label) {
  if (velun_shell::on_main_thread()) return std::unexpected(std::string("desktop_failed"));
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  velun_shell::post_main([&app, answer, message, confirm_label, cancel_label] {
    // The dialog may answer at once (off the main thread) or much later;
    // the promise is kept alive by the handler until then.
    show(app, message, confirm_label, cancel_label, [answer](bool confirmed) { answer->set_value(confirmed); });
  });
  // A dialog dropped without an answer breaks the promise.
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("desktop_failed"));
  }
}

}  // namespace velun_lib::desktop::confirmation
