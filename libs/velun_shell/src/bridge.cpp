#include "bridge.hpp"

// Interim: the bridge carries nothing until the page-to-native calls are built.
namespace velun_shell::detail {

struct Bridge::Impl {
  BridgeHost host;
};

Bridge::Bridge(BridgeHost host) : impl_(std::make_unique<Impl>(Impl{std::move(host)})) {}
Bridge::~Bridge() = default;
void Bridge::install(WebKitWebContext*) {}
void Bridge::attach(WebKitWebView*, const std::string&) {}
void Bridge::detach(WebKitWebView*) {}
bool Bridge::emit(const std::string&, const std::string&) { return false; }
bool Bridge::emit_to(const std::string&, const std::string&, const std::string&) { return false; }
std::shared_ptr<Channel> Bridge::channel(const Caller&, std::uint64_t) { return nullptr; }

}  // namespace velun_shell::detail
