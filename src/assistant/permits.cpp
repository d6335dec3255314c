// Permits: the rules a change must pass before the user's approval may be
// carried out, and the single-use permit that holds it meanwhile.
#include "assistant/permits.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "assistant/confinement.hpp"
#include "assistant/copies.hpp"
#include "assistant/mutation.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace fs = std::filesystem;
namespace {

using Validated = std::expected<std::optional<Stamp>, std::string>;

// Lets a rule return an error code in one step: the result converts to whatever std::expected the
// calling function returns, so the same helper serves stamps, statuses and void checks.
std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// The stamp as a validation result.
Validated stamped(const fs::path& item) {
  auto taken = stamp(item);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // The optional is filled here for an object that exists; create_rules alone answers an empty
  // one, and permit_item_for relies on that difference.
  return std::optional<Stamp>(std::move(*taken));
}

// The stamp from a status already read for the kind rules: one look at the
// item serves both.
Validated stamped(const files::Status& status) {
  auto taken = stamp_metadata(status);
  if (!taken) return std::unexpected(std::move(taken.error()));
  return std::optional<Stamp>(std::move(*taken));
}

// Compares by path components rather than by path equality. Rename, move, trash and project upload
// refuse a granted root through this test; creating inside a root stays possible because
// create_rules does not ask.
bool is_root(const Session& session, const fs::path& item) {
  const auto roots = session.roots();
  return std::ranges::any_of(roots, [&](const fs::path& root) { return same_components(root, item); });
}

// The item's status without following a link ("file_io" when unreadable).
std::expected<files::Status, std::string> status_of(const fs::path& item) {
  auto found = files::status(item);
  if (!found) return fail("file_io");
  return *found;
}

// The extension of a name: the text after its last full stop, when the name
// has one that is not its first character.
std::optional<std::string_view> extension_of(std::string_view name) {
  // "a.tar.gz" gives "gz", ".profile" gives nothing, and "notes." gives an empty extension, which
  // does not compare equal to having none. The result points into the name passed in, so it must
  // not outlive it.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The new name is judged before the path is resolved, so a bad name answers "invalid_name" even
// when the item lies outside the grants.
Validated rename_rules(const Session& session, const Mutation::Rename& change) {
  if (!safe_name(change.name)) return fail("invalid_name");
  auto item = session.resolve(change.path, false);
  if (!item) return std::unexpected(std::move(item.error()));
  if (is_root(session, *item)) return fail("assistant_path_denied");
  const auto parent = item->parent_path();
  // Refuses an item with no folder to be renamed in: a bare name has an empty parent, and the
  // parent of "/" is "/" itself.
  if (!item->has_filename() || parent.empty() || parent == *item) return fail("assistant_path_denied");
  // resolve saw only the present path, so the path the item would have after the rename needs its
  // own test.
  if (denied_components(parent / change.name)) return fail("assistant_path_denied");
  // An agreed change of extension skips the package and extension rules below; only the stamp is
  // still needed.
  if (change.change_extension) return stamped(*item);
  const auto status = status_of(*item);
  if (!status) return std::unexpected(status.error());
  // A folder "v1.2" may become "v1.3" through the early return although "2" and "3" differ,
  // provided neither side counts as a package. A package, or a folder whose new name would look
  // like one, goes on to the extension comparison.
  if (status->kind != files::Kind::regular) {
    const auto package = bundle(*item);
    if (!package) return std::unexpected(package.error());
    // Folders change names freely, unless the new name would make one a package.
    if (!*package && !package_extension(fs::path(change.name))) return stamped(*status);
  }
  // The comparison is exact, so "a.JPG" to "a.jpg" is refused without change_extension, as is
  // "a.txt" to "a".
  if (extension_of(item->filename().native()) != extension_of(change.name)) return fail("assistant_extension_required");
  return stamped(*status);
}

// Nothing exists yet to be stamped, so success is an empty optional. A name already taken is not
// refused here, because execution tries numbered names.
Validated create_rules(const Session& session, const Mutation::Create& change) {
  if (!safe_name(change.name)) return fail("invalid_name");
  auto parent = session.resolve(change.parent, true);
  if (!parent) return std::unexpected(std::move(parent.error()));
  if (denied_components(*parent / change.name)) return fail("assistant_path_denied");
  return std::optional<Stamp>();
}

Validated move_rules(const Session& session, const Mutation::Move& change) {
  auto item = session.resolve(change.path, false);
  if (!item) return std::unexpected(std::move(item.error()));
  // The destination is resolved only for its verdict; the resolved path is dropped, and the change
  // keeps the destination as it was given.
  if (auto destination = session.resolve(change.destination, true); !destination)
    return std::unexpected(std::move(destination.error()));
  const auto status = status_of(*item);
  if (!status) return std::unexpected(status.error());
  if (status->kind == files::Kind::folder) {
    const auto package = platform::is_package(*item);
    if (!package) return std::unexpected(package.error());
    // A folder named like a package that the platform does not report as one is refused as
    // undecided. Plain folders and confirmed packages pass.
    if (!*package && package_extension(*item)) return fail("assistant_package_unconfirmed");
  }
  if (is_root(session, *item)) return fail("assistant_path_denied");
  return stamped(*status);
}

// The two checks of a trash that claims a verified cloud copy.
std::expected<void, std::string> verified_copy(const Session& session, const fs::path& item) {
  // Two records must agree: the copy journal has to vouch for the item, and the stamp tracked in
  // this session must equal the one read now. A file altered after it was tracked therefore no
  // longer counts as copied.
  if (!has_verified_copy(session.store.copy_journal, item, session.store_path)) return fail("assistant_copy_required");
  const auto tracked = session.tracked_copies.find(item);
  const auto now = stamp(item);
  // The order matters: the tracked entry and the fresh stamp are read only after both are known to
  // exist. An unreadable item gets the same answer as a missing copy.
  if (tracked == session.tracked_copies.end() || !now || tracked->second.stamp != *now)
    return fail("assistant_copy_required");
  return {};
}

Validated trash_rules(const Session& session, const Mutation::Trash& change) {
  // One of the two flags is enough to get past this line, but a claimed copy is still tested
  // below. With both flags set and no valid copy the trash is refused; the second confirmation
  // does not stand in for it.
  if (!change.verified && !change.second_confirmation) return fail("assistant_copy_required");
  auto item = session.resolve(change.path, false);
  if (!item) {
    // Translated so that a refused network grant and a volume found not to be local, tested below,
    // reach the caller under one code.
    if (item.error() == "assistant_network_grant_denied") return fail("assistant_network_trash_denied");
    return std::unexpected(std::move(item.error()));
  }
  if (is_root(session, *item)) return fail("assistant_path_denied");
  const auto local = platform::resource_bool(*item, platform::Resource::volume_is_local);
  if (!local) return std::unexpected(local.error());
  if (!*local) return fail("assistant_network_trash_denied");
  if (change.verified) {
    if (auto copy = verified_copy(session, *item); !copy) return std::unexpected(copy.error());
  }
  const auto status = status_of(*item);
  if (!status) return std::unexpected(status.error());
  // Files are done here. A folder must pass two more tests: it must not have been relocated, and
  // the platform must report it as a package, so plain folders are never trashed.
  if (status->kind != files::Kind::folder) return stamped(*status);
  const auto moved = was_relocated(session, *item);
  if (!moved) return std::unexpected(moved.error());
  if (*moved) return fail("assistant_folder_trash_denied");
  const auto package = platform::is_package(*item);
  if (!package) return std::unexpected(package.error());
  if (!*package) return fail("assistant_folder_trash_denied");
  return stamped(*status);
}

Validated tags_rules(const Session& session, const Mutation::Tags& change) {
  auto item = session.resolve(change.path, false);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!validate_tags(change.before) || !validate_tags(change.after)) return fail("invalid_request");
  // The tags and the stamp are both read through this one descriptor.
  auto file = platform::open_file(*item);
  if (!file) return std::unexpected(std::move(file.error()));
  auto tags = read_tags(*file);
  if (!tags) return std::unexpected(std::move(tags.error()));
  // The user approved a change from one known set of tags. If the item carries others by now,
  // writing the new set would discard tags the user never saw.
  if (*tags != change.before) return fail("assistant_file_changed");
  const auto status = files::status(*file);
  if (!status) return fail("file_io");
  return stamped(*status);
}

Validated upload_project_rules(const Session& session, const Mutation::UploadProject& change) {
  auto item = session.resolve(change.path, false);
  if (!item) return std::unexpected(std::move(item.error()));
  // Both refusals give the same code, so the caller cannot tell an item that is no project from a
  // granted root.
  if (!project(*item)) return fail("assistant_project_opaque");
  // A granted root is never uploaded as a project.
  if (is_root(session, *item)) return fail("assistant_project_opaque");
  return stamped(*item);
}

}  // namespace

// Whatever made the reading fail is replaced by one fixed text; stamp_argument does the same.
std::expected<Mutation, std::string> mutation_argument(const nlohmann::json& value) {
  auto read = read_mutation(value);
  if (!read) return std::unexpected(std::string("invalid operation: not a change the assistant can make"));
  return std::move(*read);
}

std::expected<Stamp, std::string> stamp_argument(const nlohmann::json& value) {
  auto read = read_stamp(value);
  if (!read) return std::unexpected(std::string("invalid expected: not a stamp"));
  return std::move(*read);
}

// Each kind of change compiles to its own single branch. A kind added to the variant needs a line
// here too, or its lambda would run off the end without returning a value.
Validated validate_mutation(const Session& session, const Mutation& mutation) {
  return std::visit(
      [&](const auto& change) -> Validated {
        using Change = std::decay_t<decltype(change)>;
        if constexpr (std::is_same_v<Change, Mutation::Rename>) return rename_rules(session, change);
        if constexpr (std::is_same_v<Change, Mutation::Create>) return create_rules(session, change);
        if constexpr (std::is_same_v<Change, Mutation::Move>) return move_rules(session, change);
        if constexpr (std::is_same_v<Change, Mutation::Trash>) return trash_rules(session, change);
        if constexpr (std::is_same_v<Change, Mutation::Tags>) return tags_rules(session, change);
        if constexpr (std::is_same_v<Change, Mutation::UploadProject>) return upload_project_rules(session, change);
      },
      mutation.change);
}

std::expected<std::string, std::string> permit_item_for(Session& session, const Ticket& ticket, Mutation mutation,
                                                        const std::optional<Stamp>& expected) {
  auto current = validate_mutation(session, mutation);
  if (!current) return std::unexpected(std::move(current.error()));
  // Asked after validation, because reading the disk takes time and the run may have been stopped
  // meanwhile.
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  // Both sides are optionals: a create passes only when no stamp was expected, and any other kind
  // fails when none was sent.
  if (*current != expected) return fail("assistant_file_changed");
  // Clearing must come before counting. With 128 permits left from an older generation the table
  // empties and this one is issued; with 128 of the current generation the answer is
  // "assistant_limit".
  std::erase_if(session.permits, [&](const auto& held) { return held.second.generation != ticket.issued(); });
  if (session.permits.size() >= kPermitLimit) return fail("assistant_limit");
  std::string id = uuid::to_string(uuid::random_v4());
  // Stores the stamp just read, equal to the expected one, together with the activity and
  // generation that execution compares before redeeming the permit.
  session.permits[id] = Permit{ticket.activity(), std::move(mutation), std::move(*current), ticket.issued()};
  return id;
}

void issue_permit(Assistant& assistant, const std::shared_ptr<Workers>& workers, Mutation operation,
                  std::optional<Stamp> expected, std::optional<std::string> activity, Reply reply) {
  // The lambda is not mutable, so its captures are const and the operation is copied into the
  // permit, not moved out of the closure.
  auto work = [operation = std::move(operation), expected = std::move(expected)](Session& copy,
                                                                                 const Ticket& ticket) -> Outcome {
    auto id = permit_item_for(copy, ticket, operation, expected);
    if (!id) return std::unexpected(std::move(id.error()));
    return nlohmann::json(std::move(*id));
  };
  session_work_ticketed(assistant, workers, activity, std::move(work), std::move(reply));
}

namespace commands {

void assistant_permit(Assistant& assistant, velun_shell::AppHandle& app, Mutation operation,
                      std::optional<Stamp> expected, std::optional<std::string> activity_id,
                      Done<std::string> done) {
  issue_permit(assistant, runtime_workers(app.runtime()), std::move(operation), std::move(expected),
               std::move(activity_id), [done = std::move(done)](Outcome outcome) {
                 if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                 // Relies on issue_permit answering a JSON string; get would throw on any other
                 // JSON type.
                 done(outcome->get<std::string>());
               });
}

}  // namespace commands
}  // namespace velun_lib::assistant
