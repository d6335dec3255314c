// Copy records follow the originals the assistant moves: rewritten right
// after a move, replayed from the pending relocations after a stop or a
// crash, and the moved items remembered for the rest of the opening.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/confinement.hpp"
#include "assistant/consent.hpp"
#include "assistant/copies.hpp"
#include "assistant/persistence.hpp"
#include "velun_platform/files.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

// The components of a path text: "/" first for an absolute one, then every
// non-empty name between separators.
std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.emplace_back("/");
  while (!path.empty()) {
    const auto end = path.find('/');
    const auto part = path.substr(0, end);
    if (!part.empty()) out.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

// The components of path after those of folder, when path lies at or below
// folder; nothing otherwise.
std::optional<std::vector<std::string_view>> below(std::string_view path, std::string_view folder) {
  const auto inner = parts(path);
  const auto outer = parts(folder);
  if (inner.size() < outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) return std::nullopt;
  return std::vector<std::string_view>(inner.begin() + static_cast<std::ptrdiff_t>(outer.size()), inner.end());
}

std::string joined(const std::filesystem::path& base, const std::vector<std::string_view>& rest) {
  std::filesystem::path out = base;
  for (const auto part : rest) out /= std::filesystem::path(std::string(part));
  return out.native();
}

}  // namespace

std::expected<void, std::string> rewrite_copy_sources(Session& session, const std::filesystem::path& from,
                                                      const std::filesystem::path& to,
                                                      const persistence::Probe& probe) {
  std::vector<CopyRecord> changed;
  for (auto& record : session.store.copy_journal) {
    const auto rest = below(record.path, from.native());
    if (!rest) continue;
    record.path = rest->empty() ? to.native() : joined(to, *rest);
    changed.push_back(record);
  }
  for (const auto& record : changed) {
    if (auto saved = persistence::save_copy(session, record, probe); !saved) return saved;
  }
  return {};
}

namespace {

// The identity text ("device:inode") of what is at path, links not
// followed; nothing when it cannot be read.
std::optional<std::string> identity_at(const std::filesystem::path& path) {
  auto found = files::status(path);
  if (!found) return std::nullopt;
  return std::to_string(found->identity.device) + ":" + std::to_string(found->identity.inode);
}

// What the disk proves of a pending relocation.
enum class Settled { not_moved, moved, unknown };

Settled settled(const JournalEntry& entry) {
  const auto at_from = files::status(std::filesystem::path(entry.from));
  if (at_from && identity_at(entry.from) == entry.stamp.identity) return Settled::not_moved;
  if (identity_at(entry.to) == entry.stamp.identity) return Settled::moved;
  // Another object in its place: the one moved is gone from there.
  if (at_from) return Settled::moved;
  // Nothing there is proof only in the folder that held it, still on the
  // object's own device: a disk not mounted yet, or a folder that cannot be
  // read, proves nothing.
  if (at_from.error().kind != files::Error::Kind::not_found) return Settled::unknown;
  const auto recorded = content::parse_recorded_identity(entry.stamp.identity);
  const auto folder = files::status_following(files::Place(std::filesystem::path(entry.from).parent_path()));
  if (!recorded || !folder || folder->identity.device != recorded->dev) return Settled::unknown;
  return Settled::moved;
}

// Moves the records a finished relocation concerns: the moved object's own
// record, the records of what it held (found at their new place, or not
// at their old one), and never a record made later of a file now at from.
std::expected<void, std::string> follow_relocation(Session& session, const JournalEntry& entry,
                                                   const persistence::Probe& probe) {
  std::vector<CopyRecord> changed;
  for (auto& record : session.store.copy_journal) {
    const auto rest = below(record.path, entry.from);
    if (!rest) continue;
    const std::string moved_to = rest->empty() ? entry.to : joined(entry.to, *rest);
    const auto original = record.original ? std::optional(record.original->identity) : std::nullopt;
    bool follows = false;
    if (rest->empty()) {
      follows = !original || *original == entry.stamp.identity;
    } else {
      follows = !original || identity_at(moved_to) == original || identity_at(record.path) != original;
    }
    if (!follows) continue;
    record.path = moved_to;
    changed.push_back(record);
  }
  for (const auto& record : changed) {
    if (auto saved = persistence::save_copy(session, record, probe); !saved) return saved;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> recover_source_relocations(Session& session, content::SharedPolicies& shared,
                                                            const persistence::Probe& probe) {
  if (session.store.source_relocations.empty()) return content::finish_pending_batch(shared, content_facts(session));
  if (auto checked = content::preflight(shared, content_facts(session)); !checked) return checked;
  std::vector<content::Move> moves;
  std::vector<JournalEntry> kept;
  const auto pending = session.store.source_relocations;
  for (const auto& entry : pending) {
    switch (settled(entry)) {
      case Settled::not_moved:
        continue;
      case Settled::unknown:
        // Tried again at the next opening or batch.
        kept.push_back(entry);
        continue;
      case Settled::moved:
        break;
    }
    if (auto followed = follow_relocation(session, entry, probe); !followed) return followed;
    moves.push_back({entry.from, entry.to, entry.source_keys});
  }
  const auto facts = content_facts(session);
  if (auto rewritten = content::rewrite_sources_selected(shared, facts, moves); !rewritten) return rewritten;
  if (auto finished = content::finish_pending_batch(shared, facts); !finished) return finished;
  session.store.source_relocations = std::move(kept);
  return session.save(probe);
}

void drop_settled_relocations(Session& session) {
  std::erase_if(session.store.source_relocations,
                [](const JournalEntry& entry) { return settled(entry) != Settled::unknown; });
}

std::expected<bool, std::string> was_relocated(const Session& session, const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (;;) {
    const auto taken = stamp(current);
    if (!taken) return std::unexpected(taken.error());
    if (session.moved.contains(taken->identity)) return true;
    // The walk ends at the granted folder the path lies in.
    const bool root = std::ranges::any_of(session.store.roots,
                                          [&](const auto& granted) { return same_components(granted, current); });
    if (root) return false;
    auto parent = current.parent_path();
    if (parent.empty() || parent == current) return false;
    current = std::move(parent);
  }
}

}  // namespace velun_lib::assistant
