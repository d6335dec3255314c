#include "assistant/opening.hpp"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "assistant/confinement.hpp"
#include "assistant/consent.hpp"
#include "assistant/copies.hpp"
#include "assistant/persistence.hpp"
#include "assistant/undo.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

Outcome failure(std::string code) { return std::unexpected(std::move(code)); }

void line(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

std::expected<void, std::string> make_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(std::string("file_io"));
  return {};
}

// Adds the canonical home folder as the first whole-Mac root when the mode
// is on without one.
std::expected<void, std::string> repair_whole_mac(Store& store) {
  if (!store.whole_mac || !store.whole_roots.empty()) return {};
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(std::string("assistant_path_denied"));
  auto canonical = files::canonical(home);
  if (!canonical) return std::unexpected(std::string("file_io"));
  auto walked = inspect_path(*canonical, true);
  if (!walked) return std::unexpected(walked.error());
  store.whole_roots.push_back(*walked);
  return {};
}

// Keeps the explicit roots that still pass the grant rules unchanged.
void recheck_roots(Store& store) {
  std::vector<std::filesystem::path> kept;
  for (const auto& root : store.roots) {
    if (!velun_platform::text::valid_utf8(root.native())) {
      line("Cofnięto dawną zgodę Asystenta: assistant_path_denied");
      continue;
    }
    auto granted = validate_grant(root.native());
    if (!granted) {
      line("Cofnięto dawną zgodę Asystenta: " + granted.error());
      continue;
    }
    if (*granted != root) {
      line("Cofnięto niekanoniczną dawną zgodę Asystenta");
      continue;
    }
    kept.push_back(root);
  }
  store.roots = std::move(kept);
}

std::expected<std::filesystem::path, std::string> store_path_of(const DataFolder& data, std::string_view user_id) {
  if (!uuid::parse(user_id)) return std::unexpected(std::string("invalid_request"));
  if (!data) return std::unexpected(std::string("file_io"));
  return *data / "assistant" / (std::string(user_id) + ".json");
}

// Writes the store unless its file is there and holds exactly snapshot.
std::expected<void, std::string> save_if_changed(const Session& session, const std::string& snapshot) {
  auto now = persistence::serialise_store(session.store);
  if (!now) return std::unexpected(now.error());
  if (files::status(session.store_path) && *now == snapshot) return {};
  return session.save();
}

Outcome open_body(const Ticket& ticket, SessionSlot& slot, content::SharedPolicies& policies,
                  const std::filesystem::path& store_path) {
  if (ticket.stopped()) return failure("assistant_stopped");
  if (auto made = make_folders(store_path.parent_path()); !made) return failure(made.error());
  auto loaded = persistence::load(store_path, false);
  if (!loaded) return failure(loaded.error());
  auto snapshot = persistence::serialise_store(*loaded);
  if (!snapshot) return failure(snapshot.error());
  if (auto repaired = repair_whole_mac(*loaded); !repaired) return failure(repaired.error());
  Session session;
  session.instance = uuid::to_string(uuid::random_v4());
  session.store_path = store_path;
  session.store = std::move(*loaded);
  session.mounts = volumes::MountTable::shared().mounts();
  recheck_roots(session.store);
  for (const auto& record : session.store.copy_journal) {
    if (auto saved = persistence::save_copy(session, record); !saved) return failure(saved.error());
  }
  if (ticket.stopped()) return failure("assistant_stopped");
  // Moves journalled but never carried out (a crash or a failed save right
  // before them) leave the journal; the reconciliation saves when it drops
  // one, and that save holds everything changed above too.
  const auto journalled = session.store.journal.size();
  if (auto reconciled = reconcile_journal(session); !reconciled) return failure(reconciled.error());
  if (session.store.journal.size() == journalled) {
    if (auto saved = save_if_changed(session, *snapshot); !saved) return failure(saved.error());
  }
  // A damaged content policy must not keep the assistant closed: it is
  // reported where contents are read, and repaired from there. Pending
  // relocations then stay for the next opening or batch.
  if (auto recovered = recover_source_relocations(session, policies);
      !recovered && recovered.error() != "assistant_content_policy_corrupt")
    return failure(recovered.error());
  if (auto filled = content::backfill_session(policies, content_facts(session));
      !filled && filled.error() != "assistant_content_policy_corrupt")
    return failure(filled.error());
  nlohmann::json roots = nlohmann::json::array();
  for (const auto& root : session.roots()) roots.push_back(root.native());
  auto guard = slot.lock();
  if (!guard) return failure("file_io");
  if (ticket.stopped()) return failure("assistant_stopped");
  **guard = std::move(session);
  return roots;
}

Outcome recover_body(const Ticket& ticket, const std::filesystem::path& store_path) {
  if (ticket.stopped()) return failure("assistant_stopped");
  // The doubt ends once every record the disk holds came back: the index
  // is then rewritten to list exactly them.
  if (auto recovered = persistence::recover(store_path); !recovered) return failure(recovered.error());
  return nullptr;
}

}  // namespace

bool wait_for_disk(const Assistant& assistant, const CloseWait& wait) {
  std::chrono::milliseconds waited{0};
  bool noticed = false;
  while (assistant.disk_busy()) {
    if (waited >= wait.limit) return false;
    if (!noticed && waited >= wait.notice) {
      line("Asystent czeka na zakończenie pracy na dysku");
      noticed = true;
    }
    std::this_thread::sleep_for(wait.poll);
    waited += wait.poll;
  }
  return true;
}

void open_session(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string_view user_id,
                  DataFolder data, Reply reply) {
  auto store_path = store_path_of(data, user_id);
  if (!store_path) return reply(failure(store_path.error()));
  auto work = [slot = assistant.session(), policies = assistant.policies(), path = *store_path](const Ticket& ticket) {
    return open_body(ticket, *slot, *policies, path);
  };
  disk_work(assistant, workers, std::move(work), std::move(reply));
}

void recover_session(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string_view user_id,
                     DataFolder data, Reply reply) {
  auto store_path = store_path_of(data, user_id);
  if (!store_path) return reply(failure(store_path.error()));
  auto work = [path = *store_path](const Ticket& ticket) { return recover_body(ticket, path); };
  disk_work(assistant, workers, std::move(work), std::move(reply));
}

std::expected<void, std::string> prune_session(Session& session, const persistence::Probe& probe) {
  Store& store = session.store;
  store.roots.clear();
  store.whole_roots.clear();
  store.whole_volumes.clear();
  store.declined_volumes.clear();
  store.whole_mac = false;
  store.journal.clear();
  // The doubt about copy records, the pending relocations and the copy
  // records themselves protect originals beyond this session: they stay.
  if (auto saved = session.save(probe); !saved) return saved;
  auto bytes = persistence::serialise_store(store);
  if (!bytes) return std::unexpected(std::string("file_io"));
  // The backup must not keep the grants or the journal either.
  return persistence::durable(persistence::backup(session.store_path), *bytes, probe);
}

void close_session(Assistant& assistant, const std::shared_ptr<Workers>& workers, CloseWait wait, Reply reply) {
  assistant.cancel_work();
  // Waiting, taking the session out and pruning block: they run on the
  // blocking pool.
  workers->blocking([&assistant, wait, reply]() mutable {
    // Closing holds the disk itself from here, so no body runs between the
    // wait and the pruning. The session comes out only now: a body that was
    // still running has committed into it what it saved, and the pruning
    // never writes an older state over that.
    const auto hold_disk = [&]() -> std::optional<DiskClaim> {
      while (wait_for_disk(assistant, wait)) {
        if (auto claim = assistant.claim_disk()) return claim;
      }
      return std::nullopt;
    };
    std::optional<DiskClaim> claim = hold_disk();
    const auto close = [&]() -> Outcome {
      std::optional<Session> closed;
      {
        auto guard = assistant.session()->lock();
        if (!guard) return failure("file_io");
        closed = std::move(**guard);
        (**guard).reset();
      }
      if (auto dropped = assistant.drop_activities(); !dropped) return failure(dropped.error());
      if (!closed) return nullptr;
      // No consent to read contents outlives the assistant session.
      auto forgotten = content::forget_consent(*assistant.policies(), content_facts(*closed), true);
      // Pruning must never overlap a running body: with the disk still held
      // the stored grants stay until a later closing.
      if (!claim) return failure("assistant_disk_busy");
      if (auto pruned = prune_session(*closed); !pruned) return failure(pruned.error());
      if (!forgotten) return failure(forgotten.error());
      return nullptr;
    };
    Outcome outcome = close();
    // The disk is free again before the reply: whoever hears that the
    // session closed may claim it at once.
    claim.reset();
    reply(std::move(outcome));
  });
}

}  // namespace velun_lib::assistant
