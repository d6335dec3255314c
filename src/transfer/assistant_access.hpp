#pragma once
// What the transfer steps ask of the assistant: whether an activity is still
// live, its cancellation ticket, the link of that ticket to a step's token,
// and the confined open of an assistant's source inside the granted roots.
//
// An activity is live while the assistant's runtime holds its ticket; a
// confined open works on a copy of the open session ("assistant_path_denied"
// without one) and confines the path to its roots, or to the project folder
// whose upload the activity owns.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "assistant/assistant.hpp"
#include "velun_platform/files.hpp"

namespace velun_shell {
class Runtime;
}

namespace velun_lib::transfer::assistant_access {

// One step's ticket: answers true once its activity has stopped.
using Ticket = std::function<bool()>;

// Without an id succeeds; with one fails with "assistant_stopped" when the
// activity is no longer live. Changes nothing.
std::expected<void, std::string> check_activity(assistant::Assistant& assistant,
                                                const std::optional<std::string>& activity_id);

// The ticket of a live activity, or "assistant_stopped".
std::expected<Ticket, std::string> ticket_for(assistant::Assistant& assistant, const std::string& activity_id);

// Opens an assistant's source read-only inside the granted roots without
// following any link, or the assistant's refusal code.
std::expected<velun_platform::files::Fd, std::string> confined_file_for(
    assistant::Assistant& assistant, const std::filesystem::path& path, const std::optional<std::string>& activity_id);

// While alive, looks at the ticket every 10 ms and cancels the token once the
// ticket has ended; it stops by itself once the token is cancelled.
// Destroying it aborts the watch.
class Link {
 public:
  Link() = default;
  Link(Link&&) noexcept = default;
  Link& operator=(Link&& other) noexcept;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  struct Watch;

 private:
  friend Link link(velun_shell::Runtime& runtime, Ticket ticket, std::stop_source token);
  explicit Link(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  void abort();
  std::shared_ptr<Watch> watch_;
};

Link link(velun_shell::Runtime& runtime, Ticket ticket, std::stop_source token);

}  // namespace velun_lib::transfer::assistant_access
