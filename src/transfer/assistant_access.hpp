#pragma once
// What the transfer steps ask of the assistant before they start: whether
// an activity is still live, and its cancellation ticket. The confined
// sources and folders and the link of a ticket to a step's token are the
// assistant's (assistant::confined_file_for, confined_directory_for,
// TransferScope::link).
#include <expected>
#include <optional>
#include <string>

#include "assistant/assistant.hpp"

namespace velun_lib::transfer::assistant_access {

using Ticket = assistant::Ticket;

// Without an id succeeds; with one fails with "assistant_stopped" when the
// activity is no longer live. Changes nothing.
std::expected<void, std::string> check_activity(assistant::Assistant& assistant,
                                                const std::optional<std::string>& activity_id);

// The ticket of a live activity, or "assistant_stopped".
std::expected<Ticket, std::string> ticket_for(assistant::Assistant& assistant, const std::string& activity_id);

}  // namespace velun_lib::transfer::assistant_access
