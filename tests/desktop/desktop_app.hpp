#pragma once
// A window-less application handle for the desktop tests: records the
// events emitted, the exit requests, every menu bar installed and the
// status icons made (which record their title and visibility); a status
// icon host can be made absent.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"

namespace desktop_test {

struct FakeTray final : velun_shell::Tray {
  std::optional<std::string> title;
  std::optional<bool> visible;
  std::expected<void, std::string> set_title(std::optional<std::string> text) override {
    title = std::move(text);
    return {};
  }
  std::expected<void, std::string> set_visible(bool shown) override {
    visible = shown;
    return {};
  }
};

class DesktopApp final : public velun_shell::AppHandle {
 public:
  DesktopApp() : runtime_(velun_shell::Runtime::start(1, 2)) {}
  ~DesktopApp() override { runtime_->stop(); }

  velun_shell::States& states() override { return states_; }
  velun_shell::Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<velun_shell::Channel> channel(const velun_shell::Caller&, std::uint64_t) override { return nullptr; }
  bool emit(const std::string& event, const std::string& payload) override {
    events.push_back(event + " " + payload);
    return true;
  }
  bool emit_to(const std::string& label, const std::string& event, const std::string& payload) override {
    return emit(label + ":" + event, payload);
  }
  std::expected<std::filesystem::path, std::string> data_dir() override {
    return std::filesystem::path("/nonexistent");
  }
  std::expected<std::filesystem::path, std::string> cache_dir() override {
    return std::filesystem::path("/nonexistent");
  }
  void exit(int code) override { exits.push_back(code); }

  std::expected<void, std::string> set_menu_bar(const std::string& label, const velun_shell::MenuBar& bar) override {
    bar_window = label;
    bars.push_back(bar);
    return {};
  }
  void on_menu_event(velun_shell::MenuEventHandler handler) override { menu_handler = std::move(handler); }
  std::expected<std::shared_ptr<velun_shell::Tray>, std::string> create_tray(
      const velun_shell::TrayConfig& config) override {
    tray_configs.push_back(config);
    if (!host) return std::unexpected(std::string("no status notifier watcher on the session bus"));
    trays.push_back(std::make_shared<FakeTray>());
    return trays.back();
  }

  // Chooses the menu item with that id, as the shell does.
  void choose(const std::string& id) {
    if (menu_handler) menu_handler(*this, id);
  }

  std::vector<std::string> events;
  std::vector<int> exits;
  std::string bar_window;
  std::vector<velun_shell::MenuBar> bars;
  velun_shell::MenuEventHandler menu_handler;
  std::vector<velun_shell::TrayConfig> tray_configs;
  std::vector<std::shared_ptr<FakeTray>> trays;
  bool host = true;

 private:
  velun_shell::States states_;
  std::unique_ptr<velun_shell::Runtime> runtime_;
};

}  // namespace desktop_test
