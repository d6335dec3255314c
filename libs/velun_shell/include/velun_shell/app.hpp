#pragma once
// The desktop application shell: an application builder (extensions, managed
// states, hooks, the setup step, the command handler), the application
// context it is built from, and the running application with its event loop.
// The platform behind it (GTK 3, WebKitGTK 4.1) shows in no public header.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/asset_protocol.hpp"
#include "velun_shell/invoke.hpp"
#include "velun_shell/states.hpp"
#include "velun_shell/window.hpp"

namespace velun_shell {

// The custom scheme that serves the embedded page, and the page's origin.
inline constexpr const char* asset_scheme = "velun-app";
inline constexpr const char* asset_origin = "velun-app://localhost";

// The exit code with which a restart asks the event loop to end (the
// largest signed 32-bit value); the run-event callback sees it first.
inline constexpr int restart_code = 2147483647;

struct WindowConfig {
  std::string label;
  std::string url;  // a path inside the embedded assets ("index.html") or an absolute URL
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool focused = true;
};

struct PackageInfo {
  std::string name;
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Everything the application is built from; read-only once built.
struct Context {
  std::string product_name;
  std::string identifier;  // names the data and cache folders and the bus name
  std::string version;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;  // sent with every HTML page
  std::shared_ptr<const AssetProvider> assets;
  std::unique_ptr<Acl> acl;
  // The product's own web hosts: an https link on one of them that asks for
  // a new window opens in the desktop's default browser; every other
  // request for a new window is refused.
  std::vector<std::string> product_hosts;
  // Extension name -> its settings as JSON text ("updater").
  std::map<std::string, std::string> plugin_settings;
  // WebKit's web-process sandbox (bubblewrap).
  bool web_process_sandbox = true;
  // Web inspector and other development aids.
  bool developer_extras = false;
  // The default window icon: square, 4 bytes (RGBA) per pixel, kept by the
  // caller for the life of the application; empty for none.
  std::span<const unsigned char> window_icon_rgba;
  int window_icon_size = 0;
};

struct PageLoad {
  // ProcessEnded: the web process of the window's page ended (crashed or
  // was killed); the page is gone until it is loaded again.
  enum class Phase { Started, Finished, ProcessEnded };
  Phase phase = Phase::Started;
  std::string url;
};

struct RunEvent {
  enum class Kind { Ready, Reopen, Opened, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  std::vector<std::string> urls;  // Opened
  std::optional<int> exit_code;   // ExitRequested: the code asked for; none for a system request

  // ExitRequested: keep running.
  void prevent_exit() { exit_prevented_ = true; }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  bool exit_prevented_ = false;
};

// Navigation hook of an extension: false stops the navigation.
using NavigationHook = std::function<bool(Window& window, const std::string& url)>;
using PageLoadHook = std::function<void(Window& window, const PageLoad& load)>;
using WindowEventHook = std::function<void(Window& window, WindowEvent& event)>;
using RunEventHook = std::function<void(AppHandle& app, RunEvent& event)>;
// The setup step: runs once on the main thread after the configured windows
// exist and before the ready event; the error is its display text.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle& app)>;
using InvokeHandler = std::function<void(AppHandle& app, Invocation call)>;

// An extension as registered with the builder. The shell's own extensions
// (dialog, updater, process, notification, global-shortcut) carry their
// commands in the bridge; an in-app extension may add a navigation hook.
struct Plugin {
  std::string name;
  NavigationHook on_navigation;
};

namespace plugins {
inline Plugin dialog() { return {"dialog", {}}; }
inline Plugin updater() { return {"updater", {}}; }
inline Plugin process() { return {"process", {}}; }
inline Plugin notification() { return {"notification", {}}; }
inline Plugin global_shortcut() { return {"global-shortcut", {}}; }
}  // namespace plugins

class App;
namespace detail {
class Dialogs;
}

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(Plugin plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states().manage<T>(std::move(value));
    return *this;
  }
  // Hooks of one kind run in the order they were added.
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_window_event(WindowEventHook hook);
  // Sees every run event before the run-event callback (test flavour).
  Builder& observe_run_events(RunEventHook hook);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Replaces the native dialogs and printing (test flavour only).
  Builder& dialogs(std::shared_ptr<detail::Dialogs> dialogs);

  States& states();
  const std::vector<std::string>& plugin_names() const;

  // The error is the description of what could not be built.
  std::expected<std::unique_ptr<App>, std::string> build(Context context) &&;

 private:
  friend class App;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App : public AppHandle {
 public:
  ~App() override;
  // Runs the event loop until the application exits and returns the exit
  // status. args: the process arguments; only "velun:"-style URLs of the
  // application's own scheme are read (forwarded to the running instance
  // when one exists). run_event sees every run event after the shell.
  int run(int argc, char** argv, const std::string& url_scheme, RunEventHook run_event);

  States& states() override;
  Runtime& runtime() override;
  std::shared_ptr<Channel> channel(const Caller& caller, std::uint64_t id) override;
  bool emit(const std::string& event, const std::string& json_payload) override;
  bool emit_to(const std::string& label, const std::string& event, const std::string& json_payload) override;
  std::expected<std::filesystem::path, std::string> data_dir() override;
  std::expected<std::filesystem::path, std::string> cache_dir() override;
  std::shared_ptr<Window> window(const std::string& label) override;
  std::uint64_t listen(const std::string& event, const std::string& window_label,
                       std::function<void(const std::string& json_payload)> callback) override;
  bool add_capability(const std::string& identifier, const std::vector<std::string>& windows,
                      const std::vector<std::string>& permissions) override;
  std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                     std::function<void()> pressed) override;
  std::expected<void, std::string> unregister_shortcut(const std::string& accelerator) override;
  void exit(int code) override;
  void restart() override;
  std::expected<void, std::string> install_termination(TerminationHandler handler) override;
  void reply_termination(bool accept, int code) override;
  std::expected<void, std::string> set_menu_bar(const std::string& label, const MenuBar& bar) override;
  void on_menu_event(MenuEventHandler handler) override;
  std::expected<std::shared_ptr<Tray>, std::string> create_tray(const TrayConfig& config) override;
  void ask_destructive(const std::string& label, const DestructiveQuestion& question,
                       std::function<void(bool)> done) override;

  const Context& context() const;

  struct Impl;

 private:
  friend class Builder;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velun_shell
