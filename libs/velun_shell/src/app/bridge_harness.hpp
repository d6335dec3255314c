#pragma once
// A page host for exercising the bridge for real: top-level windows with web
// views on a private web context, pages of our own served on the embedded
// page's origin, and the bridge attached to every view. Tests and the
// benchmark drive it; the shipped program never does. Needs a display (Xvfb
// in CI). Shows no GTK type, so programs without the toolkit's headers can
// use it.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "velun_shell/invoke.hpp"

namespace velun_shell::detail {

class Bridge;
class Dialogs;

struct HarnessOptions {
  Acl* acl = nullptr;
  CommandHandler handler;
  std::shared_ptr<Dialogs> dialogs;  // the GTK dialogs when empty
  std::function<void()> restart;
  // Pages served on "velun-app://localhost" by path ("/index.html"), under
  // the release policy's "connect-src 'self' ipc:".
  std::map<std::string, std::string> pages;
};

class BridgeHarness {
 public:
  // Points HOME and the XDG folders at a temporary folder (removed again on
  // destruction), starts GTK and makes the calling thread the main thread.
  static std::expected<std::unique_ptr<BridgeHarness>, std::string> open(HarnessOptions options);
  ~BridgeHarness();
  BridgeHarness(const BridgeHarness&) = delete;
  BridgeHarness& operator=(const BridgeHarness&) = delete;

  static constexpr const char* kOrigin = "velun-app://localhost";

  Bridge& bridge();

  // A new window with a web view whose window label is label; its index.
  int add_view(const std::string& label);
  // Loads an address (or HTML under a base address) and waits for the load to end.
  bool load(int view, const std::string& url, std::chrono::milliseconds timeout);
  bool load_html(int view, const std::string& html, const std::string& base_uri, std::chrono::milliseconds timeout);
  // Runs an async function body in the view's page; its result as JSON
  // text, or the error's text.
  std::expected<std::string, std::string> run(int view, const std::string& body, std::chrono::milliseconds timeout);
  // Runs the main loop until done() holds; false on timeout.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  BridgeHarness();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velun_shell::detail
