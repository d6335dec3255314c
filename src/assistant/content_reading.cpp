// The command that reads a local file's text for the assistant. Every
// check runs before the file is opened: the path work on a copy of the
// session, then what needs the live session or the content records under
// their locks (no path is resolved or tested while they are held); the file
// is then opened once, without following a link, checked again by the
// identity of what was opened, read (documents by the sandboxed child) and
// stamped before and after, so that a file swapped or changed meanwhile is
// refused.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/consent.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/reading.hpp"
#include "velun_platform/text.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;
using content::Identity;
using content::SharedPolicies;
using content::TextResult;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

using Checked = std::expected<void, std::string>;

// The session's lock, then the registry's, held together.
struct Locked {
  SessionSlot::Guard session;
  velun_shell::PoisonLock<content::Policies>::Guard registry;
  const Session& live() { return **session; }
  content::Policies& policies() { return *registry; }
};

std::expected<Locked, std::string> lock_both(SessionSlot& slot, SharedPolicies& shared) {
  auto session = slot.lock();
  if (!session) return fail("file_io");
  if (!**session) return fail("assistant_path_denied");
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  return Locked{std::move(*session), std::move(*registry)};
}

// The path and every folder above it, up to "/".
std::vector<fs::path> path_and_ancestors(const fs::path& path) {
  std::vector<fs::path> out{path};
  while (out.back().has_relative_path()) out.push_back(out.back().parent_path());
  return out;
}

bool under_consented_root(const fs::path& path, const std::vector<std::string>& roots) {
  const auto parts = content::source_log::components(path);
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    const auto prefix = content::source_log::components(root);
    return prefix.size() <= parts.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
  });
}

Checked refuse_protected(std::expected<bool, std::string> answer) {
  if (!answer) return std::unexpected(answer.error());
  if (*answer) return fail("assistant_content_private_source");
  return {};
}

// What the checks before the read need of the open session and the content
// records, copied under their locks so that the file work that follows
// runs with no lock held.
struct Snapshot {
  Session copy;
  std::vector<content::Consent> consents;
};

std::expected<Snapshot, std::string> snapshot(SessionSlot& slot, SharedPolicies& shared) {
  auto locked = lock_both(slot, shared);
  if (!locked) return std::unexpected(locked.error());
  const Session& live = locked->live();
  auto policy = locked->policies().policy_file(content::policy_path(live.store_path));
  if (!policy) return std::unexpected(policy.error());
  return Snapshot{live.clone(), policy->get().consents};
}

// Everything decided before the file is opened: the resolved path, when it
// lies under a consented root, outside every software project and outside
// every folder a protected source makes private. The path work (confinement,
// the consent's folder, the project test up to "/", the identities) runs on
// a copy; the locks are taken again only to see that the consents and roots
// are still those the copy had, and to ask the content records.
std::expected<fs::path, std::string> checked_path(SessionSlot& slot, SharedPolicies& shared, std::string_view path,
                                                  const content::Steps& steps) {
  auto before = snapshot(slot, shared);
  if (!before) return std::unexpected(before.error());
  const Session& copy = before->copy;
  auto resolved = copy.resolve(path, false);
  if (!resolved) return std::unexpected(resolved.error());
  if (!under_consented_root(*resolved, content::allowed_roots(before->consents, content_facts(copy))))
    return fail("assistant_content_consent_required");
  const auto lineage = path_and_ancestors(*resolved);
  // Also above the consented root: a project holds what it holds wherever
  // the consent was given.
  if (std::any_of(lineage.begin(), lineage.end(), [](const fs::path& folder) { return project(folder); }))
    return fail("assistant_project_opaque");
  std::vector<Identity> identities;
  for (const auto& step : lineage)
    if (auto identity = content::identity_of(step)) identities.push_back(std::move(*identity));
  if (steps) steps("paths checked");

  auto locked = lock_both(slot, shared);
  if (!locked) return std::unexpected(locked.error());
  const Session& live = locked->live();
  if (live.roots() != copy.roots()) return fail("assistant_path_denied");
  auto policy = locked->policies().policy_file(content::policy_path(live.store_path));
  if (!policy) return std::unexpected(policy.error());
  if (policy->get().consents != before->consents) return fail("assistant_content_consent_required");
  if (live.store.protection_uncertain) return fail("assistant_content_private_source");
  if (auto open = refuse_protected(locked->policies().protected_all(content_facts(live), *resolved, identities));
      !open)
    return std::unexpected(open.error());
  return *resolved;
}

// The second protection check, by the identities of the file actually
// opened and of its folder.
Checked check_opened(SessionSlot& slot, SharedPolicies& shared, const fs::path& path,
                     const std::array<Identity, 2>& opened, const content_extraction::Probe& probe) {
  auto locked = lock_both(slot, shared);
  if (!locked) return std::unexpected(locked.error());
  if (auto open = refuse_protected(locked->policies().protected_all(content_facts(locked->live()), path, opened));
      !open)
    return open;
  return probe();
}

// The file is still the one read: its status through the descriptor and
// what the path names now both match the stamp taken before the read.
Checked unchanged_since(const files::Fd& file, const fs::path& path, const Stamp& before) {
  const auto status = files::status(file);
  if (!status) return fail("file_io");
  auto after = stamp_metadata(*status);
  if (!after) return std::unexpected(after.error());
  if (*after != before) return fail("assistant_file_changed");
  auto now = stamp(path);
  if (!now) return std::unexpected(now.error());
  if (*now != before) return fail("assistant_file_changed");
  return {};
}

}  // namespace

content_extraction::Probe read_probe(const Ticket& ticket, const std::atomic<std::uint64_t>& revision,
                                     std::uint64_t baseline) {
  return [ticket, &revision, baseline]() -> std::expected<void, std::string> {
    if (ticket.stopped()) return fail("assistant_stopped");
    if (revision.load(std::memory_order_acquire) != baseline) return fail("assistant_content_consent_required");
    return {};
  };
}

std::expected<TextResult, std::string> read_indexed(SessionSlot& slot, SharedPolicies& shared, std::string_view path,
                                                    const Ticket& ticket, std::uint64_t baseline,
                                                    const ReadOptions& options) {
  const auto probe = read_probe(ticket, shared.consent_revision(), baseline);
  if (auto live = probe(); !live) return std::unexpected(live.error());
  auto resolved = checked_path(slot, shared, path, options.steps);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto live = probe(); !live) return std::unexpected(live.error());

  if (options.steps) options.steps("open");
  auto opened = platform::open_file_with_parent(*resolved);
  if (!opened) return std::unexpected(opened.error());
  const auto status = files::status(opened->file);
  if (!status) return fail("file_io");
  auto file_identity = content::opened_identity(opened->file);
  auto parent_identity = content::opened_identity(opened->parent);
  if (!file_identity || !parent_identity) return fail("file_io");
  if (auto open = check_opened(slot, shared, *resolved, {*file_identity, *parent_identity}, probe); !open)
    return std::unexpected(open.error());

  if (status->size > content::READ_SIZE_LIMIT) return fail("assistant_content_too_large");
  auto before = stamp_metadata(*status);
  if (!before) return std::unexpected(before.error());
  const std::string name = resolved->filename().native();
  auto result = content::read_opened(opened->file, name, probe, options.limits);
  if (!result) return std::unexpected(result.error());
  if (auto live = probe(); !live) return std::unexpected(live.error());
  if (auto same = unchanged_since(opened->file, *resolved, *before); !same) return std::unexpected(same.error());
  if (name.empty()) return fail("assistant_path_denied");
  result->name = velun_platform::text::lossy_utf8(name);
  return result;
}

void read_local_text(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
                     std::optional<std::string> activity, std::optional<std::uint64_t> max_chars,
                     ReadOptions options, std::function<void(std::expected<TextResult, std::string>)> done) {
  const std::uint64_t most = max_chars.value_or(content_extraction::TEXT_LIMIT);
  if (most == 0 || most > content_extraction::TEXT_LIMIT) return done(fail("invalid_request"));
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return done(std::unexpected(std::move(ticket.error())));
  // The body's result waits here for the reply, which the race gives on the
  // body's own thread right after it when the body wins.
  auto kept = std::make_shared<std::optional<TextResult>>();
  auto body = [slot = assistant.session(), shared = assistant.policies(), ticket = *ticket, path = std::move(path),
               most, options = std::move(options), kept]() -> Outcome {
    if (ticket.stopped()) return fail("assistant_stopped");
    const std::uint64_t baseline = shared->consent_revision().load(std::memory_order_acquire);
    auto result = read_indexed(*slot, *shared, path, ticket, baseline, options);
    if (!result) return std::unexpected(std::move(result.error()));
    auto cut = content::first_characters(result->text, most);
    result->text = std::move(cut.text);
    result->chars = cut.count;
    *kept = std::move(*result);
    return nullptr;
  };
  cancellable(workers, *ticket, std::move(body), [kept, done = std::move(done)](Outcome outcome) {
    if (!outcome) return done(std::unexpected(std::move(outcome.error())));
    done(std::move(**kept));
  });
}

namespace commands {

void assistant_read_local_text(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                               std::optional<std::string> activity_id, std::optional<std::uint64_t> max_chars,
                               Done<content::TextResult> done) {
  read_local_text(assistant, runtime_workers(app.runtime()), path, std::move(activity_id), max_chars, {},
                  std::move(done));
}

}  // namespace commands

}  // namespace velun_lib::assistant
