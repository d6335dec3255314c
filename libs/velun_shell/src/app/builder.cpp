#include "app/app_impl.hpp"

namespace velun_shell {

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugin_names.push_back(plugin.name);
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  parts_->page_load_hooks.push_back(std::move(hook));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  parts_->window_event_hooks.push_back(std::move(hook));
  return *this;
}
Builder& Builder::observe_run_events(RunEventHook hook) {
  parts_->run_observers.push_back(std::move(hook));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::dialogs(std::shared_ptr<detail::Dialogs> dialogs) {
  parts_->dialogs = std::move(dialogs);
  return *this;
}
States& Builder::states() { return *parts_->states; }
const std::vector<std::string>& Builder::plugin_names() const { return parts_->plugin_names; }

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) && {
  if (context.identifier.empty() || !g_application_id_is_valid(context.identifier.c_str())) {
    return std::unexpected("invalid application identifier \"" + context.identifier + "\"");
  }
  if (context.windows.empty()) return std::unexpected(std::string("the window table is empty"));
  if (!context.assets) return std::unexpected(std::string("no page assets"));
  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->parts = std::move(*parts_);
  impl->runtime = Runtime::start();
  return std::unique_ptr<App>(new App(std::move(impl)));
}

}  // namespace velun_shell
