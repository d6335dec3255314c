// The command that lists, asks for and grants, or revokes consents to read
// document contents.
#include <algorithm>

#include "assistant/assistant.hpp"
#include "assistant/confinement.hpp"
#include "assistant/consent.hpp"

namespace velun_lib::assistant {
namespace {

using content::ConfirmationCopy;
using content::Policy;
using content::SharedPolicies;
using content::Target;
namespace fs = std::filesystem;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

using Roots = std::expected<std::vector<std::string>, std::string>;

// The whole-Mac roots of the store that are in effect, in store order.
Roots whole_mac_roots(Assistant& assistant) {
  auto session = current_session(assistant);
  if (!session) return std::unexpected(session.error());
  const auto roots = session->roots();
  std::vector<std::string> out;
  for (const auto& root : session->store.whole_roots) {
    // Compares by path components, and a stored root missing from the session's own roots is left
    // out.
    if (std::any_of(roots.begin(), roots.end(), [&](const fs::path& held) { return same_components(held, root); }))
      out.push_back(root.native());
  }
  return out;
}

// The question the user answers before a grant: the target it is about, and
// the answer.
struct Asked {
  std::optional<Target> target;
  // Stays true when no question is asked, so a revocation is not mistaken for a refused grant.
  bool confirmed = true;
};

std::expected<Asked, std::string> ask(const Session& copy, const ConsentRequest& request, const Confirm& confirm) {
  // Listing and revoking need no answer. Past this point the path is present, because
  // content_consent lets "allowed" through only together with a path.
  if (request.allowed != true) return Asked{};
  const auto facts = content_facts(copy);
  auto target = content::consent_target(facts, *request.path);
  if (!target) return std::unexpected(target.error());
  // The folder must resolve within the session's roots and pass the folder check before the user
  // sees anything, and the question is worded from the resolved path.
  auto resolved = copy.resolve(target->path.native(), true);
  if (!resolved) return std::unexpected(resolved.error());
  if (!content::named_content_folder(*resolved, copy.mounts)) return fail("assistant_path_denied");
  // Any language other than "en", or none at all, gets the other wording.
  auto text = content::confirmation_copy(*resolved, request.language == "en");
  if (!text) return std::unexpected(text.error());
  auto answer = confirm(*text);
  if (!answer) return std::unexpected(answer.error());
  // A refusal is not an error at this stage; it travels on as confirmed being false.
  return Asked{std::move(*target), *answer};
}

// The part that changes the policy, under the session lock and then the
// registry's.
Roots decide(Assistant& assistant, const Session& copy, const ConsentRequest& request, const Asked& asked) {
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto& shared = *assistant.policies();
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  const auto& live = **slot;
  // Closed, reopened, or a root revoked while the user was asked.
  if (!live || live->instance != copy.instance) return fail("assistant_stopped");
  auto& policies = **registry;
  const auto facts = content_facts(*live);
  auto fetched = SharedPolicies::policy(policies, facts);
  if (!fetched) return std::unexpected(fetched.error());
  Policy& policy = *fetched;
  // A full copy taken before the change, since set_confirmed_consent edits the registry's policy
  // in place and a failed save has to put this back.
  const Policy kept = policy;
  // A request without a path only lists, and "allowed" is absent too, so this must return before
  // it is read below.
  if (!request.path) return content::effective_roots(policy.consents, facts);
  if (*request.allowed) {
    // The target is looked up afresh because the disk may have changed while the question was
    // open. A folder replaced by another of the same name keeps its path but not its identity, and
    // the user's yes was not about that one.
    auto now = content::consent_target(facts, *request.path);
    if (!now) return std::unexpected(now.error());
    if (!asked.target || !same_components(asked.target->path, now->path) || asked.target->identity != now->identity)
      return fail("assistant_file_changed");
  }
  auto changed = content::set_confirmed_consent(policy.consents, facts, *request.path, *request.allowed,
                                                asked.confirmed, shared.consent_revision());
  if (!changed) return std::unexpected(changed.error());
  // Nothing changed, so there is nothing to write.
  if (!*changed) return content::effective_roots(policy.consents, facts);
  if (*request.allowed) {
    if (auto saved = shared.save(policies, facts); !saved) {
      // A grant that could not be written is not kept.
      auto restored = SharedPolicies::policy(policies, facts);
      // Fetched again after the save, so that the restore does not rest on a reference taken
      // before it.
      if (!restored) return std::unexpected(restored.error());
      restored->get() = kept;
      return std::unexpected(saved.error());
    }
  } else if (auto saved = shared.save_revocation(policies, facts); !saved) {
    return std::unexpected(saved.error());
  }
  auto after = SharedPolicies::policy(policies, facts);
  if (!after) return std::unexpected(after.error());
  return content::effective_roots(after->get().consents, facts);
}

}  // namespace

// Gathers what the content code needs from a session, so that code does not depend on Session
// itself. Build it anew after the session may have changed: it shows the roots and copies as they
// were at this call.
content::SessionFacts content_facts(const Session& session) {
  content::SessionFacts facts;
  facts.store_path = session.store_path;
  facts.instance = session.instance;
  facts.roots = session.roots();
  facts.mounts = session.mounts;
  // The roots are captured by value, so the function keeps working after the session lock is
  // released.
  facts.resolve = [roots = facts.roots](std::string_view text, bool container) {
    return resolve(roots, text, container);
  };
  facts.expand = [](std::string_view text) { return expand(text); };
  facts.identity = [](const fs::path& path) -> std::expected<std::string, std::string> {
    auto taken = stamp(path);
    if (!taken) return std::unexpected(taken.error());
    return taken->identity;
  };
  // A copy with no stamp of its original is still listed, only without an identity.
  for (const auto& copy : session.store.copy_journal) {
    facts.copies.push_back({copy.file_id, copy.path,
                            copy.original ? std::optional(copy.original->identity) : std::nullopt});
  }
  return facts;
}

std::expected<Session, std::string> current_session(Assistant& assistant) { return copy_session(*assistant.session()); }

Roots content_consent(Assistant& assistant, const ConsentRequest& request, const Confirm& confirm) {
  // Listing the whole-Mac roots is a request of its own and cannot be combined with a path or an
  // answer. A false value counts the same as none.
  if (request.whole_mac == true) {
    if (request.path || request.allowed) return fail("invalid_request");
    return whole_mac_roots(assistant);
  }
  // Both present means grant or revoke, neither means list; one alone has no meaning.
  if (request.path.has_value() != request.allowed.has_value()) return fail("invalid_request");
  auto copy = current_session(assistant);
  if (!copy) return std::unexpected(copy.error());
  // No lock is held while the user is asked.
  auto asked = ask(*copy, request, confirm);
  if (!asked) return std::unexpected(asked.error());
  // The copy goes along so that decide can tell whether the session is still the one the user was
  // asked about.
  return decide(assistant, *copy, request, *asked);
}

namespace commands {

std::expected<std::vector<std::string>, std::string> assistant_content_consent(
    Assistant& assistant, velun_shell::AppHandle& app, std::optional<std::string> path, std::optional<bool> allowed,
    std::optional<bool> whole_mac, std::optional<std::string> language) {
  // Captures by reference, which holds because content_consent calls it before this command
  // returns.
  const Confirm confirm = [&](const ConfirmationCopy& text) -> std::expected<bool, std::string> {
    // With no way to ask, the grant fails instead of going ahead unasked.
    if (!assistant.ask()) return std::unexpected(std::string("desktop_failed"));
    return assistant.ask()(app, text.message, text.confirm, text.cancel);
  };
  return content_consent(assistant, {std::move(path), allowed, whole_mac, std::move(language)}, confirm);
}

}  // namespace commands

}  // namespace velun_lib::assistant
