// The menu bar of the main window: the application, File, Edit, View and
// Window submenus, rebuilt whole at every change of labels.
#include "desktop/desktop.hpp"

namespace velun_lib::desktop {
namespace {

using velun_shell::MenuItem;
using velun_shell::StandardItem;

velun_shell::Submenu application_menu(const MenuLabels& labels, std::string_view quit) {
  return {"velun-app-menu",
          "Velun",
          {MenuItem::normal("assistant", labels.assistant, true), MenuItem::separator(),
           MenuItem::standard(StandardItem::Hide, labels.hide),
           MenuItem::standard(StandardItem::HideOthers, labels.hideOthers),
           MenuItem::standard(StandardItem::ShowAll, labels.showAll), MenuItem::separator(),
           MenuItem::normal("app-quit", std::string(quit), true, "Cmd+Q")}};
}

velun_shell::Submenu edit_menu(const MenuLabels& labels) {
  return {{},
          labels.edit,
          {MenuItem::standard(StandardItem::Undo, labels.undo), MenuItem::standard(StandardItem::Redo, labels.redo),
           MenuItem::separator(), MenuItem::standard(StandardItem::Cut, labels.cut),
           MenuItem::standard(StandardItem::Copy, labels.copy), MenuItem::standard(StandardItem::Paste, labels.paste),
           MenuItem::standard(StandardItem::SelectAll, labels.selectAll)}};
}

velun_shell::Submenu window_menu(const MenuLabels& labels) {
  return {{},
          labels.window,
          {MenuItem::standard(StandardItem::Minimize, labels.minimize),
           MenuItem::standard(StandardItem::CloseWindow, labels.closeWindow)}};
}

}  // namespace

std::expected<void, std::string> install_menu(velun_shell::AppHandle& app, std::string_view main_window,
                                              const MenuLabels& labels, std::string_view quit) {
  auto [file, view] = file_menu::submenus(app, labels.file);
  // This desktop keeps no list of open windows in a menu: the Window
  // submenu holds its two items only.
  const velun_shell::MenuBar bar = {application_menu(labels, quit), std::move(file), edit_menu(labels), std::move(view),
                                    window_menu(labels)};
  return app.set_menu_bar(std::string(main_window), bar);
}

}  // namespace velun_lib::desktop
