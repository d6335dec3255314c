// The content commands: sources looked up, imported and updated by the
// page, repair of every account's sources, rewrite batches around a plan's
// moves, and protection before a folder's privacy is raised.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "assistant/assistant.hpp"
#include "assistant/consent.hpp"
#include "assistant/content/content.hpp"
#include "assistant/persistence.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant::content {
namespace {

using nlohmann::json;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// A record's field by key, or by position in its two-element array form
// (the argument decoder has checked the shape).
const json& field(const json& element, const char* key, std::size_t position) {
  return element.is_array() ? element.at(position) : element.at(key);
}

// The live session, locked with the registry after it; "assistant_stopped"
// when it is not the opening the command started with.
template <class F>
auto with_live(Assistant& assistant, const std::string& instance, F f)
    -> decltype(f(std::declval<Session&>(), std::declval<Policies&>())) {
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto registry = assistant.policies()->registry().lock();
  if (!registry) return fail("file_io");
  auto& live = **slot;
  if (!live || live->instance != instance) return fail("assistant_stopped");
  return f(*live, **registry);
}

// The identities of path and of each folder above it that can be read.
std::vector<Identity> identities_up(const fs::path& path) {
  std::vector<Identity> out;
  for (fs::path at = path;; at = at.parent_path()) {
    if (auto identity = identity_of(at)) out.push_back(*identity);
    if (!at.has_relative_path()) break;
  }
  return out;
}

std::expected<void, std::string> import_sources(Policy& policy, const SessionFacts& facts,
                                                const std::vector<json>& imports) {
  for (const auto& element : imports) {
    const auto& file_id = field(element, "fileId", 0).get_ref<const std::string&>();
    if (!uuid::parse(file_id)) return fail("invalid_request");
    auto expanded = facts.expand(field(element, "path", 1).get_ref<const std::string&>());
    if (!expanded) return std::unexpected(expanded.error());
    std::error_code error;
    fs::path path = fs::canonical(*expanded, error);
    if (error) path = *expanded;
    remember_source(policy, file_id, path, std::nullopt);
  }
  return {};
}

void update_levels(Policy& policy, const std::vector<json>& updates) {
  for (const auto& element : updates) {
    const auto& file_id = field(element, "fileId", 0).get_ref<const std::string&>();
    const auto level = parse_privacy(field(element, "privacyLevel", 1).get_ref<const std::string&>());
    auto list = policy.sources.find(file_id);
    if (list == policy.sources.end()) continue;
    std::vector<fs::path> paths;
    for (const auto& source : list->second) paths.push_back(source.path);
    for (const auto& path : paths) remember_source(policy, file_id, path, level);
  }
}

std::vector<SourceRef> all_sources(const Policy& policy) {
  std::vector<SourceRef> out;
  for (const auto& [file_id, list] : policy.sources)
    for (const auto& source : list) out.push_back({file_id, source.path.native(), source.privacy});
  return out;
}

std::expected<std::vector<SourceRef>, std::string> related_sources(Policies& registry, const SessionFacts& facts,
                                                                  const fs::path& resolved,
                                                                  std::span<const Identity> identities) {
  const fs::path own = policy_path(facts.store_path);
  std::vector<source_log::Key> keys;
  {
    auto guard = registry.logs.lock();
    if (!guard) return fail("file_io");
    auto log = (*guard)->find(own);
    if (log == (*guard)->end()) return fail("file_io");
    keys = log->second.related(resolved, identities);
  }
  auto policy = SharedPolicies::policy(registry, facts);
  if (!policy) return std::unexpected(policy.error());
  std::vector<SourceRef> out;
  for (const auto& [file_id, slot] : keys) {
    auto list = policy->get().sources.find(file_id);
    if (list == policy->get().sources.end() || slot >= list->second.size()) continue;
    const Source& source = list->second[slot];
    out.push_back({file_id, source.path.native(), source.privacy});
  }
  return out;
}

// Stands for the replay of pending relocations until the copy records
// follow moves: the content sources of every move that happened are
// rewritten and a batch left pending is finished. The copy records and the
// stored list are not touched here; finishing a batch clears the list.
std::expected<void, std::string> replay_relocations(SharedPolicies& shared, const Session& session) {
  const auto facts = content_facts(session);
  const auto& pending = session.store.source_relocations;
  if (!pending.empty()) {
    if (auto checked = preflight(shared, facts); !checked) return checked;
    std::vector<Move> moves;
    for (const auto& entry : pending) {
      const auto now = stamp(entry.from);
      if (now && now->identity == entry.stamp.identity) continue;  // the move never happened
      moves.push_back({entry.from, entry.to, entry.source_keys});
    }
    if (auto rewritten = rewrite_sources_selected(shared, facts, moves); !rewritten) return rewritten;
  }
  return finish_pending_batch(shared, facts);
}

std::expected<void, std::string> begin_batch(Assistant& assistant, const std::string& id,
                                             const std::optional<std::string>& activity) {
  auto ticket = assistant.ticket_for(activity);
  if (!ticket) return std::unexpected(ticket.error());
  auto claim = assistant.claim_disk();
  if (!claim) return fail("assistant_disk_busy");
  if (auto live = ticket->check(); !live) return live;
  auto copy = copy_session(*assistant.session());
  if (!copy) return std::unexpected(copy.error());
  copy->mounts = volumes::mounts();
  auto& shared = *assistant.policies();
  if (auto replayed = replay_relocations(shared, *copy); !replayed) return replayed;
  if (auto live = ticket->check(); !live) return live;
  if (auto begun = begin_rewrite_batch(shared, content_facts(*copy), id); !begun) return begun;
  return commit(*assistant.session(), assistant.generation_counter(), *ticket, std::move(*copy));
}

std::expected<void, std::string> finish_batch(Assistant& assistant, const std::string& id) {
  // No ticket: a stopped activity still finishes its batch.
  auto claim = assistant.claim_disk();
  if (!claim) return fail("assistant_disk_busy");
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto& live = **slot;
  if (!live) return fail("assistant_path_denied");
  if (auto finished = finish_rewrite_batch(*assistant.policies(), content_facts(*live), id); !finished)
    return finished;
  if (live->store.source_relocations.empty()) return {};
  live->store.source_relocations.clear();
  return live->save();
}

// The sessions of every account in the assistant folder with their upload
// records; another account's store is loaded strictly.
struct Account {
  Session session;
  std::vector<upload_journal::Record> records;
  bool own = false;
};

std::expected<std::vector<Account>, std::string> accounts(const Session& copy, upload_journal::UploadJournal& journal) {
  auto stores = account_journals(content_facts(copy));
  if (!stores) return std::unexpected(stores.error());
  std::vector<Account> out;
  for (const auto& store : *stores) {
    const std::string user = store.stem().native();
    if (!source_log::line_length({user, 0, Source{}})) return fail("file_io");  // not UTF-8
    auto records = journal.protection_records(user);
    if (!records) return std::unexpected(records.error());
    Account account{copy.clone(), std::move(*records), store == copy.store_path};
    if (!account.own) {
      auto loaded = persistence::load(store, false);
      if (!loaded) return std::unexpected(loaded.error());
      account.session.store = std::move(*loaded);
      account.session.store_path = store;
    }
    out.push_back(std::move(account));
  }
  return out;
}

}  // namespace

std::string SourceRef::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["fileId"] = file_id;
  out["path"] = path;
  out["privacyLevel"] = level ? nlohmann::ordered_json(privacy_text(*level)) : nlohmann::ordered_json(nullptr);
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<void, std::string> remember_copy(Assistant& assistant, const std::string& file_id,
                                               const fs::path& path, Level level) {
  auto slot = assistant.session()->lock();
  if (!slot) return fail("file_io");
  auto& shared = *assistant.policies();
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  if (!**slot) return fail("assistant_stopped");
  const auto facts = content_facts(***slot);
  auto policy = SharedPolicies::policy(**registry, facts);
  if (!policy) return std::unexpected(policy.error());
  remember_source(policy->get(), file_id, path, level);
  return shared.save(**registry, facts);
}

namespace commands {

std::expected<std::vector<SourceRef>, std::string> assistant_content_sources(
    Assistant& assistant, std::optional<std::vector<json>> updates, std::optional<std::vector<json>> imports,
    std::optional<std::string> path) {
  if ((updates && updates->size() > kMaxSourceChanges) || (imports && imports->size() > kMaxSourceChanges))
    return fail("assistant_limit");
  auto copy = current_session(assistant);
  if (!copy) return std::unexpected(copy.error());
  auto& shared = *assistant.policies();
  return with_live(assistant, copy->instance,
                   [&](Session& live, Policies& registry) -> std::expected<std::vector<SourceRef>, std::string> {
                     const auto facts = content_facts(live);
                     std::optional<fs::path> resolved;
                     std::vector<Identity> identities;
                     if (path) {
                       auto found = live.resolve(*path, false);
                       if (!found) return std::unexpected(found.error());
                       resolved = std::move(*found);
                       identities = identities_up(*resolved);
                     }
                     auto policy = SharedPolicies::policy(registry, facts);
                     if (!policy) return std::unexpected(policy.error());
                     if (updates || imports) {
                       const Policy kept = policy->get();
                       bootstrap(policy->get(), facts);
                       if (imports) {
                         if (auto done = import_sources(policy->get(), facts, *imports); !done)
                           return std::unexpected(done.error());
                       }
                       if (updates) update_levels(policy->get(), *updates);
                       if (policy->get().consents != kept.consents || policy->get().sources != kept.sources) {
                         if (auto saved = shared.save(registry, facts); !saved) return std::unexpected(saved.error());
                       }
                     }
                     if (resolved) return related_sources(registry, facts, *resolved, identities);
                     auto now = SharedPolicies::policy(registry, facts);
                     if (!now) return std::unexpected(now.error());
                     return all_sources(now->get());
                   });
}

std::expected<void, std::string> assistant_content_repair(Assistant& assistant,
                                                          upload_journal::UploadJournal& journal) {
  auto copy = current_session(assistant);
  if (!copy) return std::unexpected(copy.error());
  auto found = accounts(*copy, journal);
  if (!found) return std::unexpected(found.error());
  auto& shared = *assistant.policies();
  return with_live(assistant, copy->instance,
                   [&](Session& live, Policies& registry) -> std::expected<void, std::string> {
                     for (auto& account : *found) {
                       const auto facts = content_facts(account.own ? live : account.session);
                       if (auto repaired = repair_account_sources(registry, shared.consent_revision(), facts,
                                                                  account.records, account.own);
                           !repaired)
                         return repaired;
                     }
                     return {};
                   });
}

std::expected<void, std::string> assistant_source_batch(Assistant& assistant, const std::string& id, bool active,
                                                        std::optional<std::string> activity_id) {
  if (!uuid::parse(id)) return fail("invalid_request");
  return active ? begin_batch(assistant, id, activity_id) : finish_batch(assistant, id);
}

std::expected<void, std::string> assistant_content_protect(Assistant& assistant, velun_shell::AppHandle& app,
                                                           const std::string& user_id,
                                                           const std::vector<std::string>& file_ids,
                                                           const std::string& privacy_level) {
  auto data_dir = app.data_dir();
  if (!data_dir) return fail("file_io");
  const auto level = parse_privacy(privacy_level);
  if (!level) return fail("invalid_request");
  auto& shared = *assistant.policies();
  auto registry = shared.registry().lock();
  if (!registry) return fail("file_io");
  return protect_account_sources(**registry, shared.consent_revision(), *data_dir, user_id, file_ids, *level);
}

}  // namespace commands

}  // namespace velun_lib::assistant::content
