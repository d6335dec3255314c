#include "transfer/assistant_access.hpp"

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>

#include "assistant/assistant.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::transfer::assistant_access {

std::expected<void, std::string> check_activity(assistant::Assistant&, const std::optional<std::string>& activity_id) {
  if (!activity_id) return {};
  // No activity is live until the assistant runs activities.
  return std::unexpected(std::string("assistant_stopped"));
}

std::expected<Ticket, std::string> ticket_for(assistant::Assistant&, const std::string&) {
  return std::unexpected(std::string("assistant_stopped"));
}

std::expected<velun_platform::files::Fd, std::string> confined_file_for(
    assistant::Assistant& assistant, const std::filesystem::path&, const std::optional<std::string>& activity_id) {
  if (activity_id) {
    auto ticket = ticket_for(assistant, *activity_id);
    if (!ticket) return std::unexpected(std::move(ticket.error()));
  }
  // No assistant session is open: nothing lies inside granted roots.
  return std::unexpected(std::string("assistant_path_denied"));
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
