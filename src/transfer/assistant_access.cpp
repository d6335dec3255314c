#include "transfer/assistant_access.hpp"

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>

#include "assistant/assistant.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/volumes/volumes.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::transfer::assistant_access {

std::expected<void, std::string> check_activity(assistant::Assistant& assistant,
                                                const std::optional<std::string>& activity_id) {
  return assistant.check_activity(activity_id);
}

std::expected<Ticket, std::string> ticket_for(assistant::Assistant& assistant, const std::string& activity_id) {
  auto ticket = assistant.ticket_for(activity_id);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return Ticket([ticket = *ticket] { return ticket.stopped(); });
}

std::expected<velun_platform::files::Fd, std::string> confined_file_for(
    assistant::Assistant& assistant, const std::filesystem::path& path, const std::optional<std::string>& activity_id) {
  // The callers run on the blocking pool already: the checks of the ticket
  // before and after the open stand in for the watcher's race.
  auto ticket = assistant.ticket_for(activity_id);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  auto session = assistant::copy_session(*assistant.session());
  if (!session) return std::unexpected(std::move(session.error()));
  session->mounts = assistant::volumes::MountTable::shared().mounts();
  session->activity = ticket->activity();
  if (auto live = ticket->check(); !live) return std::unexpected(std::move(live.error()));
  auto confined = session->resolve_upload(path.native());
  if (!confined) return std::unexpected(std::move(confined.error()));
  auto file = assistant::platform::open_file(*confined);
  if (!file) return std::unexpected(std::move(file.error()));
  // A file opened after the stop is closed here, never handed out.
  if (auto live = ticket->check(); !live) return std::unexpected(std::move(live.error()));
  return std::move(*file);
}

struct Link::Watch {
  Watch(asio::io_context& io, Ticket ticket, std::stop_source token)
      : timer(io), ticket(std::move(ticket)), token(std::move(token)) {}
  asio::steady_timer timer;
  Ticket ticket;
  std::stop_source token;
  std::atomic<bool> aborted{false};
};

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

void poll(const std::shared_ptr<Link::Watch>& watch) {
  watch->timer.expires_after(kPollInterval);
  watch->timer.async_wait([watch](const std::error_code&) {
    if (watch->aborted.load() || watch->token.stop_requested()) return;
    if (watch->ticket()) {
      watch->token.request_stop();
      return;
    }
    poll(watch);
  });
}

}  // namespace

Link link(velun_shell::Runtime& runtime, Ticket ticket, std::stop_source token) {
  auto watch = std::make_shared<Link::Watch>(runtime.io(), std::move(ticket), std::move(token));
  // The timer is only touched from its own handlers; aborting just sets the
  // flag, which the next poll (at most 10 ms later) sees.
  poll(watch);
  return Link(std::move(watch));
}

Link& Link::operator=(Link&& other) noexcept {
  if (this != &other) {
    abort();
    watch_ = std::move(other.watch_);
  }
  return *this;
}

Link::~Link() { abort(); }

void Link::abort() {
  if (watch_) watch_->aborted.store(true);
  watch_.reset();
}

}  // namespace velun_lib::transfer::assistant_access
