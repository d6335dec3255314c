// Carrying out an approved change: the permit is consumed, the change is
// validated again against the object the user saw, and every step that
// changes the disk is preceded (a new folder: followed) by the durable
// record that lets undo and recovery find it.
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "assistant/confinement.hpp"
#include "assistant/consent.hpp"
#include "assistant/copies.hpp"
#include "assistant/moving.hpp"
#include "assistant/mutation.hpp"
#include "assistant/permits.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::json;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }
Outcome failed(std::string code) { return std::unexpected(std::move(code)); }

// A path as reply text (the page reads UTF-8; a reply never throws).
std::string text_of(const fs::path& path) { return velun_platform::text::lossy_utf8(path.native()); }

// The success reply of folder creation, tag changes and moves: journalId is the id of the entry
// they saved in the journal. Trashing, project uploads and a move that leaves the item in place
// answer with shapes of their own.
Json changed(const fs::path& path, const std::string& id) { return Json{{"path", text_of(path)}, {"journalId", id}}; }

std::string new_id() { return uuid::to_string(uuid::random_v4()); }

// The clash is looked for both as a raw errno and as the mapped kind, and either one is enough.
// Create goes on to the next name on this answer alone; any other error ends it with file_io.
bool name_taken(const platform::SystemError& error) {
  return error.code == EEXIST || error.kind == files::Error::Kind::exists;
}

// The name tried at attempt n: the name itself, then its numbered forms.
std::expected<std::string, std::string> candidate(const std::string& name, std::uint64_t n) {
  // Attempts count from 1, and the first uses the name untouched. From 2 on the numbered form is
  // built, which can fail; both callers then give up with that error instead of trying a further
  // number.
  if (n == 1) return name;
  return bounded_conflict_name(name, n);
}

// Carries out one redeemed change. std::visit picks the overload for the alternative held, so a
// new kind of change will not compile until it has an overload here. The members are references,
// the permit being a local of execute_item, so an executor must not outlive that call.
class Executor {
 public:
  Executor(Session& session, const Ticket& ticket, const Permit& permit, const Services& services)
      : session_(session), ticket_(ticket), permit_(permit), services_(services) {}

  // Makes the folder first and journals it second, the reverse of tags and moves: the entry needs
  // the stamp of the new folder, and there is none before the folder exists.
  Outcome operator()(const Mutation::Create& change) {
    auto parent = session_.resolve(change.parent, true);
    if (!parent) return failed(std::move(parent.error()));
    std::optional<fs::path> made;
    // Creating is itself the test for a free name; a separate look beforehand could be out of date
    // by the time the folder is made. If the name and its second form are taken, n = 1 and n = 2
    // go round again, n = 3 creates the folder, and made ends the loop.
    for (std::uint64_t n = 1; n <= kNameAttempts && !made; ++n) {
      auto name = candidate(change.name, n);
      if (!name) return failed(std::move(name.error()));
      const fs::path target = *parent / *name;
      // Asked in each round, directly before the disk is touched, so a stop between two attempts
      // leaves no folder. Once the folder exists there is no further check, because its entry
      // still has to be saved.
      if (auto live = ticket_.check(); !live) return failed(live.error());
      auto created = platform::create_directory(target);
      if (created) {
        made = target;
      } else if (!name_taken(created.error())) {
        return fail("file_io");
      }
    }
    if (!made) return fail("name_conflict");
    done("folder created");
    // Without its stamp the folder stays, unjournalled: nothing can prove
    // later that the folder undo would remove is this one.
    auto taken = stamp(*made);
    if (!taken) return failed(std::move(taken.error()));
    // From and to are the same path since nothing moved; created_folder is what marks the entry as
    // a creation. The journal receives a copy, which leaves entry.id at hand for the reply.
    JournalEntry entry = entry_for(*made, *made, std::move(*taken));
    entry.created_folder = true;
    session_.store.journal.push_back(entry);
    if (auto saved = save(); !saved) return failed(saved.error());
    return changed(*made, entry.id);
  }

  // A rename is a move within the item's own folder, so it shares the journalling, the stop checks
  // and the numbered names of relocate.
  Outcome operator()(const Mutation::Rename& change) {
    auto source = session_.resolve(change.path, false);
    if (!source) return failed(std::move(source.error()));
    const auto folder = source->parent_path();
    // Refuses paths without a name to replace or a folder to stay in. The parent of / is / itself,
    // which the last comparison catches; a path that ends in a slash has no filename.
    if (!source->has_filename() || folder.empty() || folder == *source) return fail("assistant_path_denied");
    return relocate(*source, folder, change.name);
  }

  Outcome operator()(const Mutation::Move& change) {
    auto source = session_.resolve(change.path, false);
    if (!source) return failed(std::move(source.error()));
    const std::string name = source->filename().native();
    // The root has an empty filename, which would leave nothing to append to the destination. A
    // name that is not valid UTF-8 is refused as well, before the destination is resolved.
    if (name.empty() || !velun_platform::text::valid_utf8(name)) return fail("assistant_path_denied");
    auto folder = session_.resolve(change.destination, true);
    if (!folder) return failed(std::move(folder.error()));
    return relocate(*source, *folder, name);
  }

  // Adds no journal entry: what is saved beforehand is the changed state of the copy records, and
  // the reply carries the path without a journalId.
  Outcome operator()(const Mutation::Trash& change) {
    auto item = session_.resolve(change.path, false);
    if (!item) return failed(std::move(item.error()));
    if (auto live = ticket_.check(); !live) return failed(live.error());
    // The records say "trash" before the item goes, so that a crash between
    // the two leaves the cloud copy protected rather than unprotected.
    const std::uint64_t now = now_ms();
    std::vector<CopyRecord> marked;
    // One item can cover many records: for a folder, those of the files within it are marked too.
    // The copies in marked are taken after both fields are set, so they carry the new state.
    for (auto& record : session_.store.copy_journal) {
      if (!volumes::within(fs::path(record.path), *item)) continue;
      record.unavailable_at = now;
      record.reason = "trash";
      marked.push_back(record);
    }
    // Runs over the separate list and not over copy_journal, because save_copy is handed the whole
    // session while the loop is going on.
    for (const auto& record : marked) {
      if (auto saved = persistence::save_copy(session_, record, services_.probe); !saved)
        return failed(saved.error());
    }
    if (auto saved = save(); !saved) return failed(saved.error());
    // The saves above take time, so a stop is looked for once more. This is the last point at
    // which the item can still stay where it is.
    if (auto live = ticket_.check(); !live) return failed(live.error());
    // The stamp is optional in a permit, and it is passed on to trash so that the approved object
    // is named by more than its path. Without one there is nothing to compare with, and the change
    // is refused.
    if (!permit_.stamp) return fail("assistant_path_denied");
    if (auto trashed = trash(*item, *permit_.stamp, services_.trash); !trashed) return failed(trashed.error());
    done("item trashed");
    return Json{{"trashed", text_of(*item)}};
  }

  Outcome operator()(const Mutation::Tags& change) {
    auto item = session_.resolve(change.path, false);
    if (!item) return failed(std::move(item.error()));
    // Status, old tags and new tags all go through this one open file. If another file takes over
    // the path after this line, the write still reaches the file that was checked.
    auto file = platform::open_file(*item);
    if (!file) return failed(std::move(file.error()));
    const auto status = files::status(*file);
    if (!status) return fail("file_io");
    auto taken = stamp_metadata(*status);
    if (!taken) return failed(std::move(taken.error()));
    // execute_item has already compared stamps, but before this file was opened. The comparison is
    // repeated on the open file, since that is the one written to.
    if (!permit_.stamp || *permit_.stamp != *taken) return fail("assistant_file_changed");
    auto tags = read_tags(*file);
    if (!tags) return failed(std::move(tags.error()));
    // The entry below records change.before as the tags the file had, so that must be true now and
    // not just when the change was proposed.
    if (*tags != change.before) return fail("assistant_file_changed");
    JournalEntry entry = entry_for(*item, *item, std::move(*taken));
    entry.tags = TagChange{change.before, change.after};
    if (auto live = ticket_.check(); !live) return failed(live.error());
    // Journalled before the write, which is possible because the file exists and its stamp is
    // already known. Should the write fail, the entry remains.
    session_.store.journal.push_back(entry);
    if (auto saved = save(); !saved) return failed(saved.error());
    // From here a stop leaves the entry journalled and the tags untouched;
    // its undo only removes the entry.
    if (auto live = ticket_.check(); !live) return failed(live.error());
    if (auto written = write_tags(*file, change.after); !written) return failed(written.error());
    done("tags written");
    return changed(*item, entry.id);
  }

  // Notes the resolved path and the activity of the permit in the session, with no journal entry
  // and no save here. Revoking a root clears both fields again.
  Outcome operator()(const Mutation::UploadProject& change) {
    auto item = session_.resolve(change.path, false);
    if (!item) return failed(std::move(item.error()));
    session_.project_upload = *item;
    session_.project_owner = permit_.activity;
    return Json{{"projectUpload", true}};
  }

 private:
  // Fills what all entries share, with a fresh id and time on each call. The created_folder flag,
  // the tags and the source keys are left for the caller to set.
  JournalEntry entry_for(const fs::path& from, const fs::path& to, Stamp taken) const {
    JournalEntry entry;
    entry.id = new_id();
    entry.from = from.native();
    entry.to = to.native();
    entry.stamp = std::move(taken);
    entry.created_at = now_ms();
    return entry;
  }

  std::expected<void, std::string> save() const { return session_.save(services_.probe); }
  void done(std::string_view step) const { persistence::steps::done(services_.probe, step); }

  // Takes back the entries saved for a move that did not happen.
  std::expected<void, std::string> withdraw() {
    // Works by position: the two entries must still be the last of their lists, so call it only
    // after relocate has added both and before anything else is appended. The save then removes
    // them from the stored state too.
    session_.store.journal.pop_back();
    session_.store.source_relocations.pop_back();
    return save();
  }

  // Moves source into folder under name, or the first free numbered form
  // of it: only the approved object, held by its parent folder from here
  // on, into the folder opened here.
  Outcome relocate(const fs::path& source, const fs::path& folder, const std::string& name) {
    // A folder cannot go into itself: moving /a/b to /a/b/c would put it below its own path. A
    // rename passes, because there the folder is the parent of the source.
    if (volumes::within(folder, source)) return fail("assistant_path_denied");
    if (!permit_.stamp) return fail("assistant_path_denied");
    const Stamp& approved = *permit_.stamp;
    // The source and the destination folder are opened once, ahead of the loop, so that each
    // attempt moves the same object into the same folder even if their paths come to mean
    // something else.
    auto held = hold_approved(source, approved);
    if (!held) return failed(std::move(held.error()));
    auto destination = platform::directory(folder);
    if (!destination) return fail("assistant_path_denied");
    auto& policies = *services_.policies;
    std::optional<fs::path> moved;
    JournalEntry entry;
    for (std::uint64_t n = 1; n <= kNameAttempts && !moved; ++n) {
      auto chosen = candidate(name, n);
      if (!chosen) return failed(std::move(chosen.error()));
      const fs::path target = folder / *chosen;
      // Catches a rename to the present name and a move into the present folder, with nothing
      // journalled for this attempt. It can also match later: an item that already bears the
      // second form of a taken name ends here at n = 2, after the first attempt was withdrawn.
      if (same_components(target, source)) return Json{{"path", text_of(source)}, {"unchanged", true}};
      entry = entry_for(source, target, approved);
      if (auto live = ticket_.check(); !live) return failed(live.error());
      const auto facts = content_facts(session_);
      // The preflight and the source keys come before the two push_backs, so a failure in either
      // returns with nothing to withdraw.
      if (auto checked = content::preflight(policies, facts); !checked) return failed(checked.error());
      auto keys = content::source_keys(policies, facts, source);
      if (!keys) return failed(std::move(keys.error()));
      // Two records of one move with the same id: the one in source_relocations also carries the
      // keys, worked out while the item is still at its old path, and the one in the journal goes
      // without them.
      JournalEntry pending = entry;
      pending.source_keys = std::move(*keys);
      session_.store.source_relocations.push_back(std::move(pending));
      session_.store.journal.push_back(entry);
      // A failed save leaves both in the session: nothing moved, and the
      // opening's reconciliation drops them once a later save stores them.
      if (auto saved = save(); !saved) return failed(saved.error());
      // A stop during the save is still in time: the records are taken back before it is reported.
      // If taking them back fails, that error is answered instead of the stop.
      if (auto live = ticket_.check(); !live) {
        if (auto withdrawn = withdraw(); !withdrawn) return failed(withdrawn.error());
        return failed(live.error());
      }
      auto result = move_approved(*held, approved, *destination, *chosen, services_.before_move);
      if (result) {
        moved = target;
        break;
      }
      // Comes before the kind of failure is looked at, so an attempt that will be retried also
      // removes its records. Otherwise the journal would keep an entry for a name the item never
      // got.
      if (auto withdrawn = withdraw(); !withdrawn) return failed(withdrawn.error());
      if (result.error().failure == MoveFailure::changed) return fail("assistant_file_changed");
      // A taken name is the one failure that leads to another round; the rest end the change here.
      if (result.error().failure != MoveFailure::name_taken) return fail("file_io");
    }
    if (!moved) return fail("name_conflict");
    done("item moved");
    // The item is known as moved whatever the rewriting below answers: it
    // did move.
    session_.moved.insert(entry.stamp.identity);
    // From here on an error no longer means that nothing happened: the item has moved and its
    // entry is saved. There are no stop checks below either, so a stop does not cut the rewriting
    // short between its parts.
    if (auto rewritten = rewrite_copy_sources(session_, source, *moved, services_.probe); !rewritten)
      return failed(rewritten.error());
    if (auto saved = save(); !saved) return failed(saved.error());
    if (auto rewritten = content::rewrite_sources(policies, content_facts(session_), source, *moved); !rewritten)
      return failed(rewritten.error());
    done("sources rewritten");
    return changed(*moved, entry.id);
  }

  Session& session_;
  const Ticket& ticket_;
  const Permit& permit_;
  const Services& services_;
};

// The mutating shape around one redemption; check runs first on the copy.
using Admission = std::function<std::expected<void, std::string>(const Session&, const std::string&)>;

void redeem(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string permit,
            std::optional<std::string> activity, Services services, Admission admit, Reply reply) {
  // relocate dereferences policies without a test, and both commands pass an empty Services, so
  // the default is filled in here. Whoever calls execute_item directly has to set it for moves and
  // renames.
  if (!services.policies) services.policies = assistant.policies();
  auto work = [permit = std::move(permit), services = std::move(services), admit = std::move(admit)](
                  Session& copy, const Ticket& ticket) -> Outcome {
    // Runs ahead of execute_item, which erases the permit, so a change turned down here has not
    // used it up. An empty function means no extra check, as execute_permit asks for.
    if (admit) {
      if (auto admitted = admit(copy, permit); !admitted) return failed(admitted.error());
    }
    return execute_item(copy, ticket, permit, services);
  };
  session_work_ticketed(assistant, workers, activity, std::move(work), std::move(reply));
}

// dump throws on text that is not valid UTF-8, which is why the replies above pass their paths
// through text_of.
void settle_as_text(Outcome outcome, const commands::Done<ChangeReply>& done) {
  if (!outcome) return done(std::unexpected(std::move(outcome.error())));
  done(ChangeReply{outcome->dump()});
}

}  // namespace

Outcome execute_item(Session& session, const Ticket& ticket, const std::string& id, const Services& services) {
  if (auto live = ticket.check(); !live) return failed(live.error());
  const auto found = session.permits.find(id);
  if (found == session.permits.end()) return fail("assistant_path_denied");
  // A permit holds only for the generation and the activity it was issued under. A mismatch
  // returns before the erase below.
  if (found->second.generation != ticket.issued() || found->second.activity != ticket.activity())
    return fail("assistant_stopped");
  // Consumed from here on, whatever follows.
  const Permit permit = std::move(found->second);
  session.permits.erase(found);
  auto current = validate_mutation(session, permit.mutation);
  if (!current) return failed(std::move(current.error()));
  // Compares the optional as a whole: a stamp on one side and none on the other also counts as a
  // changed file.
  if (*current != permit.stamp) return fail("assistant_file_changed");
  return std::visit(Executor(session, ticket, permit, services), permit.mutation.change);
}

void execute_permit(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string permit,
                    std::optional<std::string> activity, Services services, Reply reply) {
  redeem(assistant, workers, std::move(permit), std::move(activity), std::move(services), {}, std::move(reply));
}

void set_tags_permit(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string permit,
                     std::optional<std::string> activity, Services services, Reply reply) {
  // An unknown id and a permit for another kind of change get the same answer. The copy is const
  // here, so the check cannot consume anything.
  auto tags_only = [](const Session& copy, const std::string& id) -> std::expected<void, std::string> {
    const auto found = copy.permits.find(id);
    if (found == copy.permits.end() || !std::holds_alternative<Mutation::Tags>(found->second.mutation.change))
      return fail("assistant_path_denied");
    return {};
  };
  redeem(assistant, workers, std::move(permit), std::move(activity), std::move(services), tags_only,
         std::move(reply));
}

namespace commands {

void assistant_execute(Assistant& assistant, velun_shell::AppHandle& app, const std::string& permit,
                       std::optional<std::string> activity_id, Done<ChangeReply> done) {
  execute_permit(assistant, runtime_workers(app.runtime()), permit, std::move(activity_id), Services{},
                 [done = std::move(done)](Outcome outcome) { settle_as_text(std::move(outcome), done); });
}

void assistant_set_tags(Assistant& assistant, velun_shell::AppHandle& app, const std::string& permit,
                        std::optional<std::string> activity_id, Done<ChangeReply> done) {
  set_tags_permit(assistant, runtime_workers(app.runtime()), permit, std::move(activity_id), Services{},
                  [done = std::move(done)](Outcome outcome) { settle_as_text(std::move(outcome), done); });
}

}  // namespace commands
}  // namespace velun_lib::assistant
