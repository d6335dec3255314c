// Consent to reading document contents in a granted folder: which folders
// may carry one, how it is granted after the user's confirmation, revoked
// and forgotten, and which roots it makes readable.
#include <algorithm>
#include <cstdlib>

#include "assistant/content/content.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::content {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

using source_log::Components;
using source_log::components;

// Compares whole elements, so {"/", "a"} is a prefix of {"/", "a", "b"} but not of {"/", "ab"}. A
// list is also a prefix of itself, which the callers rely on to cover the folder itself along with
// what lies above or below it.
template <class T>
bool prefix_of(const std::vector<T>& prefix, const std::vector<T>& path) {
  // The size test has to come first: std::equal with three iterators would read past the end of a
  // shorter path.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Whether the folder is where removable and network volumes appear: a volume
// parent itself, right inside one, or inside the per-user folder of one.
bool volume_root(const Components& parts) {
  // Besides ruling out "/", this keeps end() - 1 below valid for an empty list.
  if (parts.size() < 2) return false;
  const Components parent(parts.begin(), parts.end() - 1);
  static const Components parents[] = {{"/", "Volumes"}, {"/", "media"}, {"/", "mnt"}, {"/", "run", "media"}};
  for (const auto& volume_parent : parents) {
    if (parts == volume_parent || parent == volume_parent) return true;
    // /media/<user>/<volume> and /run/media/<user>/<volume>
    if (volume_parent.back() == "media" && parent.size() == volume_parent.size() + 1 && prefix_of(volume_parent, parent))
      return true;
  }
  return false;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Exact match with a granted root, component by component and case-sensitive; a folder inside a
// root does not count.
bool is_root(const SessionFacts& session, const fs::path& path) {
  return std::any_of(session.roots.begin(), session.roots.end(),
                     [&](const fs::path& root) { return same_components(root, path); });
}

// The comparison keys of a path's components: "/" for the root, every name
// by its folded key (composition and letter case do not matter).
std::vector<std::string> folded(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : components(path)) out.push_back(part == "/" ? part : velun_platform::text::fold_key(part));
  return out;
}

}  // namespace

// Decides from the path and the mount list whether a folder is specific enough to carry a consent.
// It is asked before a grant and again whenever stored consents are read, so a folder that has
// since become a mount point stops counting.
bool named_content_folder(const fs::path& path, std::span<const volumes::Volume> mounts) {
  const Components parts = components(path);
  if (const char* home = std::getenv("HOME")) {
    // Refuses the home folder and every folder above it: with HOME at /home/ann, both /home and
    // /home/ann fail, while /home/ann/docs goes on to the next tests. When HOME is unset or cannot
    // be made canonical, this test is skipped and the later ones still apply.
    if (auto canonical = files::canonical(home); canonical && prefix_of(parts, components(*canonical))) return false;
  }
  // Anyone's home folder: a folder right inside "/home".
  if (parts.size() == 3 && parts[0] == "/" && parts[1] == "home") return false;
  if (volume_root(parts)) return false;
  // Only the mount point itself is refused here; a folder below it passes.
  for (const auto& mount : mounts)
    if (same_components(fs::path(mount.path), path)) return false;
  return !(parts.empty() || parts == Components{"/"});
}

std::expected<Target, std::string> consent_target(const SessionFacts& session, std::string_view path) {
  auto resolved = session.resolve(path, true);
  if (!resolved) return std::unexpected(resolved.error());
  // Refused before the question, whose "Allow" could only be refused.
  if (!is_root(session, *resolved) || !named_content_folder(*resolved, session.mounts))
    return fail("assistant_path_denied");
  auto identity = session.identity(*resolved);
  if (!identity) return std::unexpected(identity.error());
  return Target{*resolved, *identity};
}

// Changes the list in memory and leaves saving to the caller. Any error return comes before the
// first change, so a refused call leaves both the consents and the revision as they were.
std::expected<void, std::string> set_consent(std::vector<Consent>& consents, const SessionFacts& session,
                                             std::string_view path, bool allowed,
                                             std::atomic<std::uint64_t>& revision) {
  // Revoking needs just the expanded path: it is not required to be a root or a folder that may
  // carry consent, unlike granting.
  auto expanded = session.expand(path);
  if (!expanded) return std::unexpected(expanded.error());
  if (allowed) {
    auto resolved = session.resolve(path, true);
    if (!resolved) return std::unexpected(resolved.error());
    // Only a granted root itself can be consented, never a folder inside one.
    if (!is_root(session, *resolved)) return fail("assistant_path_denied");
    if (!named_content_folder(*resolved, session.mounts)) return fail("assistant_path_denied");
    auto identity = session.identity(*resolved);
    if (!identity) return std::unexpected(identity.error());
    // An older entry for the same path goes first, so granting again replaces its identity instead
    // of adding a duplicate.
    std::erase_if(consents, [&](const Consent& consent) { return same_components(consent.path, *resolved); });
    consents.push_back({resolved->native(), *identity});
  } else {
    // Compared by folded keys: the revoked folder, its ancestors and its
    // descendants go, whatever the letter case or composition.
    const auto revoked = folded(*expanded);
    // Revoking /a/b drops consents for /a, /a/b and /a/b/c, and keeps /a/bc.
    std::erase_if(consents, [&](const Consent& consent) {
      const auto held = folded(consent.path);
      return prefix_of(held, revoked) || prefix_of(revoked, held);
    });
  }
  // Counted for each successful call, even a revocation that matched no entry.
  revision.fetch_add(1);
  return {};
}

// True means the grant or revocation was carried out; false means the user did not confirm and
// nothing changed. A revocation ignores the confirmed flag.
std::expected<bool, std::string> set_confirmed_consent(std::vector<Consent>& consents, const SessionFacts& session,
                                                       std::string_view path, bool allowed, bool confirmed,
                                                       std::atomic<std::uint64_t>& revision) {
  if (!allowed) {
    if (auto revoked = set_consent(consents, session, path, false, revision); !revoked)
      return std::unexpected(revoked.error());
    return true;
  }
  auto asked = consent_target(session, path);
  if (!asked) return std::unexpected(asked.error());
  if (!confirmed) return false;
  auto now = consent_target(session, path);
  if (!now) return std::unexpected(now.error());
  // A difference in either path or identity ends the call before set_consent, leaving the list
  // untouched.
  if (!same_components(asked->path, now->path) || asked->identity != now->identity) return fail("assistant_file_changed");
  if (auto granted = set_consent(consents, session, path, true, revision); !granted)
    return std::unexpected(granted.error());
  return true;
}

// Filters without deleting: a consent that fails a test here stays stored, and counts again if its
// root is granted once more with the same identity.
std::vector<std::string> allowed_roots(const std::vector<Consent>& consents, const SessionFacts& session) {
  std::vector<std::string> out;
  for (const auto& consent : consents) {
    if (!is_root(session, consent.path) || !named_content_folder(consent.path, session.mounts)) continue;
    // A folder replaced by another of the same name stops counting.
    auto now = session.identity(consent.path);
    // An identity that cannot be read is treated like a changed one.
    if (now && *now == consent.identity) out.push_back(consent.path);
  }
  return out;
}

// Extends consent to granted roots nested in a consented one: with roots /a, /a/b and /c and a
// consent for /a, the result is /a and /a/b, in the order of the session's roots.
std::vector<std::string> effective_roots(const std::vector<Consent>& consents, const SessionFacts& session) {
  std::vector<std::vector<std::string>> allowed;
  for (const auto& root : allowed_roots(consents, session)) allowed.push_back(folded(root));
  std::vector<std::string> out;
  for (const auto& root : session.roots) {
    const auto parts = folded(root);
    if (std::any_of(allowed.begin(), allowed.end(), [&](const auto& folder) { return prefix_of(folder, parts); }))
      out.push_back(root.native());
  }
  return out;
}

std::expected<ConfirmationCopy, std::string> confirmation_copy(const fs::path& resolved, bool english) {
  const Components parts = components(resolved);
  // The question names the folder by its last component, which the file system root lacks.
  if (parts.empty() || parts.back() == "/") return fail("assistant_path_denied");
  // A folder name may hold bytes that are not valid UTF-8, so it is converted before being joined
  // to the message.
  const std::string name = velun_platform::text::lossy_utf8(parts.back());
  if (english)
    return ConfirmationCopy{"Allow the Assistant to read file contents in the folder \u201C" + name +
                                "\u201D? Text excerpts will be sent to the AI service.",
                            "Allow", "Cancel"};
  return ConfirmationCopy{"Pozwoli\u0107 Asystentowi czyta\u0107 tre\u015B\u0107 plik\u00F3w w folderze \u201E" + name +
                              "\u201D? Fragmenty tekstu trafi\u0105 do us\u0142ugi AI.",
                          "Pozw\u00F3l", "Anuluj"};
}

// The registry lock is held from loading the policy to saving it, so no other holder of the lock
// sees or changes the list in between.
std::expected<void, std::string> forget_consent(SharedPolicies& shared, const SessionFacts& session, bool all) {
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  const fs::path path = policy_path(session.store_path);
  auto policy = (*registry)->policy_file(path);
  if (!policy) return std::unexpected(policy.error());
  auto& consents = policy->get().consents;
  // Without the all flag, consents for currently granted roots survive; folder identities are not
  // checked here.
  if (all)
    consents.clear();
  else
    std::erase_if(consents, [&](const Consent& consent) { return !is_root(session, consent.path); });
  // Raised before saving, because the list in memory has already changed even if the write then
  // fails.
  shared.consent_revision().fetch_add(1);
  return (*registry)->save_file(path, shared.consent_revision());
}

}  // namespace velun_lib::assistant::content
