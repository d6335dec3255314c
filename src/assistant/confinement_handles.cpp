// The confined handles of transfers. The callers (transfer steps) already
// run on the blocking pool, so the bodies run on the caller's thread: the
// ticket is looked at before the copy, before confinement and once the
// result is in hand, which is the race of the read shape without a second
// pool job for work that only confines one path and opens one entry.
#include "assistant/confinement_handles.hpp"

#include <mutex>
#include <utility>

#include "assistant/platform/platform.hpp"
#include "assistant/volumes/volumes.hpp"

namespace velun_lib::assistant {
namespace {

// The ticket and the refreshed session copy every confined operation starts
// from.
struct Confining {
  Ticket ticket;
  Session copy;
};

std::expected<Confining, std::string> confining(Assistant& assistant, const std::optional<std::string>& activity) {
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  if (auto live = ticket->check(); !live) return std::unexpected(std::move(live.error()));
  auto copy = copy_session(*assistant.session());
  if (!copy) return std::unexpected(std::move(copy.error()));
  copy->mounts = volumes::mounts();
  copy->activity = ticket->activity();
  if (auto live = ticket->check(); !live) return std::unexpected(std::move(live.error()));
  return Confining{std::move(*ticket), std::move(*copy)};
}

}  // namespace

std::expected<velun_platform::files::Fd, std::string> confined_file_for(Assistant& assistant, std::string_view path,
                                                                        const std::optional<std::string>& activity) {
  auto start = confining(assistant, activity);
  if (!start) return std::unexpected(std::move(start.error()));
  auto confined = start->copy.resolve_upload(path);
  if (!confined) return std::unexpected(std::move(confined.error()));
  // Opened again through the parent without following a link: a link put
  // in the confined path's place since the check is refused here.
  auto file = platform::open_file(*confined);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto live = start->ticket.check(); !live) return std::unexpected(std::move(live.error()));
  return std::move(*file);
}

std::expected<std::filesystem::path, std::string> confined_directory_for(Assistant& assistant,
                                                                         std::string_view folder,
                                                                         const std::optional<std::string>& activity) {
  auto start = confining(assistant, activity);
  if (!start) return std::unexpected(std::move(start.error()));
  auto confined = start->copy.resolve(folder, true);
  if (!confined) return std::unexpected(std::move(confined.error()));
  const auto found = velun_platform::files::status_following(*confined);
  if (!found || found->kind != velun_platform::files::Kind::folder) {
    return std::unexpected(std::string("assistant_path_denied"));
  }
  if (auto live = start->ticket.check(); !live) return std::unexpected(std::move(live.error()));
  return std::move(*confined);
}

struct ScopedTransfer::Watch {
  Watch(std::shared_ptr<Workers> workers, Ticket ticket, std::stop_source token)
      : workers(std::move(workers)), ticket(std::move(ticket)), token(std::move(token)) {}
  std::shared_ptr<Workers> workers;
  Ticket ticket;
  std::stop_source token;
  // Held while a look decides and while the watch is aborted, so that no
  // cancellation lands after the ScopedTransfer was dropped.
  std::recursive_mutex deciding;
  bool aborted = false;
};

namespace {

// One look: the watch ends once aborted or once the token was cancelled by
// other means; a stopped ticket cancels the token and ends it.
void look(const std::shared_ptr<ScopedTransfer::Watch>& watch) {
  {
    const std::lock_guard lock(watch->deciding);
    if (watch->aborted || watch->token.stop_requested()) return;
    if (watch->ticket.stopped()) {
      watch->token.request_stop();
      return;
    }
  }
  watch->workers->after(kWatchInterval, [watch] { look(watch); });
}

}  // namespace

std::optional<ScopedTransfer> TransferScope::link(const std::shared_ptr<Workers>& workers,
                                                  const std::optional<Ticket>& ticket, std::stop_source token) {
  if (!ticket) return std::nullopt;
  auto watch = std::make_shared<ScopedTransfer::Watch>(workers, *ticket, std::move(token));
  look(watch);
  return ScopedTransfer(std::move(watch));
}

ScopedTransfer& ScopedTransfer::operator=(ScopedTransfer&& other) noexcept {
  if (this != &other) {
    abort();
    watch_ = std::move(other.watch_);
  }
  return *this;
}

ScopedTransfer::~ScopedTransfer() { abort(); }

void ScopedTransfer::abort() {
  // The pending look (at most one interval away) sees the flag and ends,
  // dropping the ticket copy and the token clone with it.
  if (watch_) {
    const std::lock_guard lock(watch_->deciding);
    watch_->aborted = true;
  }
  watch_.reset();
}

}  // namespace velun_lib::assistant
