#pragma once
// Private to the assistant module: the open session as the content rules
// see it, and the consent command's work with the question to the user
// passed in, so that tests can answer it themselves.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assistant/content/content.hpp"
#include "assistant/runtime.hpp"

namespace velun_lib::assistant {

// The facts of a session the content rules work on (its roots, mounts,
// confinement and stamps).
content::SessionFacts content_facts(const Session& session);

// A deep copy of the open session: "file_io" when its lock is poisoned,
// "assistant_path_denied" when none is open.
std::expected<Session, std::string> current_session(Assistant& assistant);

// Asks the user: the answer, or "desktop_failed".
using Confirm = std::function<std::expected<bool, std::string>(const content::ConfirmationCopy&)>;

struct ConsentRequest {
  std::optional<std::string> path;
  std::optional<bool> allowed;
  std::optional<bool> whole_mac;
  std::optional<std::string> language;
};

// Lists, asks for and grants, or revokes consents; the effective roots. No
// lock is held while confirm runs.
std::expected<std::vector<std::string>, std::string> content_consent(Assistant& assistant,
                                                                     const ConsentRequest& request,
                                                                     const Confirm& confirm);

}  // namespace velun_lib::assistant
