// The application's page-event listeners, run-time capabilities and global
// shortcuts.
#include "app/app_impl.hpp"

namespace velun_shell {

// Gives 0 while there is no bridge, that is before start-up has made it; the callback is then
// dropped and has to be registered again later.
std::uint64_t App::listen(const std::string& event, const std::string& window_label,
                          std::function<void(const std::string& json_payload)> callback) {
  return impl_->bridge ? impl_->bridge->listen(event, window_label, std::move(callback)) : 0;
}

// Also false when the context carries no access list to add to.
bool App::add_capability(const std::string& identifier, const std::vector<std::string>& windows,
                         const std::vector<std::string>& permissions) {
  return impl_->context.acl && impl_->context.acl->add_capability(identifier, windows, permissions);
}

// Goes to the shortcut table and not through the bridge, so it does not depend on any page being
// loaded.
std::expected<void, std::string> App::register_shortcut(const std::string& accelerator,
                                                        std::function<void()> pressed) {
  return impl_->shortcuts.bind(accelerator, std::move(pressed));
}

std::expected<void, std::string> App::unregister_shortcut(const std::string& accelerator) {
  return impl_->shortcuts.unbind(accelerator);
}

}  // namespace velun_shell
