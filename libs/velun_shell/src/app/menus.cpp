// The application's menus, status icon and destructive-action question.
#include "app/app_impl.hpp"
#include "app/guard.hpp"
#include "menu/destructive_dialog.hpp"
#include "menu/gtk_menus.hpp"
#include "menu/tray.hpp"

namespace velun_shell {

void App::Impl::menu_event(const std::string& id) {
  if (!menu_handler) return;
  detail::guarded("a menu event", [&] { menu_handler(*owner, id); });
}

std::expected<void, std::string> App::set_menu_bar(const std::string& label, const MenuBar& bar) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || !it->second->gtk_window()) {
    return std::unexpected("no window " + label + " for the menu bar");
  }
  GtkWindow* window = it->second->gtk_window();
  WebKitWebView* view = it->second->web_view();
  Impl* impl = impl_.get();
  detail::MenuTarget target{[impl](const std::string& id) { impl->menu_event(id); }, window, view};
  detail::install_menu_bar(window, bar, target);
  detail::route_keys_to_page_first(window, view);
  return {};
}

void App::on_menu_event(MenuEventHandler handler) { impl_->menu_handler = std::move(handler); }

std::expected<std::shared_ptr<Tray>, std::string> App::create_tray(const TrayConfig& config) {
  Impl* impl = impl_.get();
  detail::MenuTarget target{[impl](const std::string& id) { impl->menu_event(id); }, nullptr, nullptr};
  return detail::new_tray(config, detail::new_popup_menu(config.menu, target));
}

void App::ask_destructive(const std::string& label, const DestructiveQuestion& question,
                          std::function<void(bool)> done) {
  auto it = impl_->windows.find(label);
  GtkWindow* parent = it == impl_->windows.end() ? nullptr : it->second->gtk_window();
  detail::ask_destructive(parent, question, std::move(done));
}

}  // namespace velun_shell
