#pragma once
// Private to the assistant module: reading a local file's text for the
// assistant, with the run bounds and the step reports that tests set.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/content/content.hpp"
#include "assistant/runtime.hpp"
#include "assistant/work.hpp"

namespace velun_lib::assistant {

// Fails with "assistant_stopped" once the ticket is stopped and with
// "assistant_content_consent_required" once the consent revision is no
// longer baseline. Every waiting or long step of a read runs it.
content_extraction::Probe read_probe(const Ticket& ticket, const std::atomic<std::uint64_t>& revision,
                                     std::uint64_t baseline);

struct ReadOptions {
  content_extraction::RunnerLimits limits;  // of the document-text child
  // "paths checked": the path work on the session copy is done, no lock is
  // held; "open": the checks are done, the file is about to be opened.
  content::Steps steps;
};

// The text of the file at a page's path, at most 4,000 characters: only
// under a consented root, never of a protected file or inside a software
// project, and only while the consents stay as they were at baseline. The
// locks are taken session first, then the registry, and never held while
// the file is open.
std::expected<content::TextResult, std::string> read_indexed(SessionSlot& slot, content::SharedPolicies& shared,
                                                             std::string_view path, const Ticket& ticket,
                                                             std::uint64_t baseline, const ReadOptions& options = {});

// The command's work: maxChars checked (1 to 4,000, 4,000 when absent),
// the read run on the blocking pool raced against the activity's ticket,
// and the text cut to maxChars.
void read_local_text(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
                     std::optional<std::string> activity, std::optional<std::uint64_t> max_chars,
                     ReadOptions options,
                     std::function<void(std::expected<content::TextResult, std::string>)> done);

}  // namespace velun_lib::assistant
