// The content commands: sources looked up, imported and updated by the
// page, repair of every account's sources, rewrite batches around a plan's
// moves, protection before a folder's privacy is raised, and the content
// step of tracking a copy.
#include <nlohmann/json.hpp>

#include "assistant/assistant.hpp"
#include "assistant/consent.hpp"
#include "assistant/copies.hpp"
#include "assistant/persistence.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace {

using content::Policies;
using content::SharedPolicies;
namespace fs = std::filesystem;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// Runs f on the live session and the registry, locked in that order;
// "assistant_stopped" when the session is not the opening the command
// started with.
template <class F>
auto with_live(Assistant& assistant, const std::string& instance, F f)
    -> decltype(f(std::declval<Session&>(), std::declval<Policies&>())) {
  // Both guards last until f returns, so the session cannot be closed or swapped while f works.
  // Code that needs both locks must take them in this same order, or two threads could each wait
  // for the other.
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto registry = assistant.policies()->registry().lock();
  if (!registry) return fail("file_io");
  auto& live = **slot;
  // A closed session has no object to compare, so it is tested first and reported the same way as
  // a reopened one.
  if (!live || live->instance != instance) return fail("assistant_stopped");
  return f(*live, **registry);
}

// Works on a copy of the session under a disk claim, and hands the copy to commit together with
// the ticket at the end. The session lock is therefore not held by this function during recovery.
std::expected<void, std::string> begin_batch(Assistant& assistant, const std::string& id,
                                             const std::optional<std::string>& activity) {
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return std::unexpected(ticket.error());
  auto claim = assistant.claim_disk();
  if (!claim) return fail("assistant_disk_busy");
  if (auto live = ticket->check(); !live) return live;
  auto copy = copy_session(*assistant.session());
  if (!copy) return std::unexpected(copy.error());
  // The copy gets the current mounts, since content_facts passes them on to the batch.
  copy->mounts = volumes::mounts();
  auto& shared = *assistant.policies();
  // Relocations left from earlier are recovered before the new batch opens; a failure here returns
  // with no batch begun.
  if (auto recovered = recover_source_relocations(*copy, shared); !recovered) return recovered;
  // The activity may have been stopped during recovery, so the ticket is checked again before the
  // batch is begun.
  if (auto live = ticket->check(); !live) return live;
  if (auto begun = content::begin_rewrite_batch(shared, content_facts(*copy), id); !begun) return begun;
  return commit(*assistant.session(), assistant.generation_counter(), *ticket, std::move(*copy));
}

// Unlike begin_batch, this holds the session lock throughout and changes the live session
// directly, so there is no copy to commit.
std::expected<void, std::string> finish_batch(Assistant& assistant, const std::string& id) {
  // No ticket: a stopped activity still finishes its batch.
  auto claim = assistant.claim_disk();
  if (!claim) return fail("assistant_disk_busy");
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto& live = **slot;
  if (!live) return fail("assistant_path_denied");
  if (auto finished = content::finish_rewrite_batch(*assistant.policies(), content_facts(*live), id); !finished)
    return finished;
  if (live->store.source_relocations.empty()) return {};
  // The count before and after shows whether anything was dropped. Three pending with one settled
  // leaves two, and the store is saved; three that stay three cost no write.
  const auto pending = live->store.source_relocations.size();
  drop_settled_relocations(*live);
  if (live->store.source_relocations.size() == pending) return {};
  return live->save();
}

// Every account with a file in the assistant folder, with its upload
// records; another account's store is loaded strictly, and passed over when
// it cannot be.
struct Account {
  // Starts as a clone of the current session; for another account the store and its path are then
  // replaced together, so facts built from it describe that account.
  Session session;
  std::vector<upload_journal::Record> records;
  // Marks the account the user is in. Repair then takes its facts from the live session, not from
  // this clone.
  bool own = false;
};

std::expected<std::vector<Account>, std::string> accounts(const Session& copy, upload_journal::UploadJournal& journal) {
  auto stores = content::account_journals(content_facts(copy));
  if (!stores) return std::unexpected(stores.error());
  std::vector<Account> out;
  for (const auto& store : *stores) {
    // The user id is the store's file name without its extension, so "abc.json" belongs to "abc".
    const std::string user = store.stem().native();
    // Measures a log line for an empty source only to learn whether the id can be written in one;
    // nothing is stored. Failing here ends the whole listing, unlike a store that cannot be
    // loaded.
    if (!content::source_log::line_length({user, 0, content::Source{}})) return fail("file_io");  // not UTF-8
    auto records = journal.protection_records(user);
    if (!records) return std::unexpected(records.error());
    Account account{copy.clone(), std::move(*records), store == copy.store_path};
    if (!account.own) {
      // Another account whose store cannot be loaded is left to its own
      // recovery; the others are repaired.
      auto loaded = persistence::load(store, false);
      if (!loaded) continue;
      account.session.store = std::move(*loaded);
      account.session.store_path = store;
    }
    out.push_back(std::move(account));
  }
  return out;
}

}  // namespace

std::expected<void, std::string> remember_copy(Assistant& assistant, const std::string& file_id,
                                               const fs::path& path, content::Level level,
                                               const std::optional<fs::path>& store_path) {
  // Same lock order as with_live: session first, then registry.
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto& shared = *assistant.policies();
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  if (!**slot) return fail("assistant_stopped");
  // A caller that names a store wants the copy recorded for that account only. If another account
  // has been opened since, the copy must not land in its policy; without a store path any live
  // session will do.
  if (store_path && (***slot).store_path != *store_path) return fail("assistant_stopped");
  return content::remember_copy(shared, **registry, content_facts(***slot), file_id, path, level);
}

namespace commands {

std::expected<std::vector<content::SourceRef>, std::string> assistant_content_sources(
    Assistant& assistant, std::optional<std::vector<nlohmann::json>> updates,
    std::optional<std::vector<nlohmann::json>> imports, std::optional<std::string> path) {
  // Each list is measured on its own and before any lock is taken, so both may be at the limit in
  // one call.
  if ((updates && updates->size() > content::kMaxSourceChanges) ||
      (imports && imports->size() > content::kMaxSourceChanges))
    return fail("assistant_limit");
  // The copy serves only to pin the instance. If the session is closed or reopened before the
  // locks are taken, with_live refuses the change.
  auto copy = current_session(assistant);
  if (!copy) return std::unexpected(copy.error());
  return with_live(assistant, copy->instance, [&](Session& live, Policies& registry) {
    return content::content_sources(*assistant.policies(), registry, content_facts(live), updates, imports, path);
  });
}

std::expected<void, std::string> assistant_content_repair(Assistant& assistant,
                                                          upload_journal::UploadJournal& journal) {
  auto copy = current_session(assistant);
  if (!copy) return std::unexpected(copy.error());
  // Stores and upload records are read before the session and registry are locked, so other
  // commands are not held up by that reading.
  auto found = accounts(*copy, journal);
  if (!found) return std::unexpected(found.error());
  auto& revision = assistant.policies()->consent_revision();
  return with_live(assistant, copy->instance,
                   [&](Session& live, Policies& registry) -> std::expected<void, std::string> {
                     for (auto& account : *found) {
                       // The clone may be out of date by now, so the user's own account is
                       // repaired from the live session.
                       const auto facts = content_facts(account.own ? live : account.session);
                       // The first failure ends the loop; accounts repaired before it stay
                       // repaired.
                       if (auto repaired =
                               content::repair_account_sources(registry, revision, facts, account.records, account.own);
                           !repaired)
                         return repaired;
                     }
                     return {};
                   });
}

std::expected<void, std::string> assistant_source_batch(Assistant& assistant, const std::string& id, bool active,
                                                        std::optional<std::string> activity_id) {
  // Both directions need a well-formed id. The activity matters only when a batch begins, since
  // finishing takes no ticket.
  if (!uuid::parse(id)) return fail("invalid_request");
  return active ? begin_batch(assistant, id, activity_id) : finish_batch(assistant, id);
}

std::expected<void, std::string> assistant_content_protect(Assistant& assistant, velun_shell::AppHandle& app,
                                                           const std::string& user_id,
                                                           const std::vector<std::string>& file_ids,
                                                           const std::string& privacy_level) {
  // The folder and the level are settled before the registry is locked, so a bad request never
  // waits for it.
  auto data_dir = app.data_dir();
  if (!data_dir) return fail("file_io");
  const auto level = content::parse_privacy(privacy_level);
  if (!level) return fail("invalid_request");
  auto& shared = *assistant.policies();
  // Only the registry is locked: the account comes from the user id and the data folder, so no
  // session needs to be open.
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  return content::protect_account_sources(**registry, shared.consent_revision(), *data_dir, user_id, file_ids,
                                          *level);
}

}  // namespace commands

}  // namespace velun_lib::assistant
