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

namespace velun_lib::assistant {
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

std::expected<void, std::string> recover_source_relocations(Session& session, content::SharedPolicies& shared,
                                                            const persistence::Probe& probe) {
  if (session.store.source_relocations.empty()) return content::finish_pending_batch(shared, content_facts(session));
  if (auto checked = content::preflight(shared, content_facts(session)); !checked) return checked;
  std::vector<content::Move> moves;
  const auto pending = session.store.source_relocations;
  for (const auto& entry : pending) {
    // Still where it was, as it was: the move never happened.
    const auto now = stamp(entry.from);
    if (now && now->identity == entry.stamp.identity) continue;
    if (auto rewritten = rewrite_copy_sources(session, entry.from, entry.to, probe); !rewritten) return rewritten;
    moves.push_back({entry.from, entry.to, entry.source_keys});
  }
  const auto facts = content_facts(session);
  if (auto rewritten = content::rewrite_sources_selected(shared, facts, moves); !rewritten) return rewritten;
  if (auto finished = content::finish_pending_batch(shared, facts); !finished) return finished;
  session.store.source_relocations.clear();
  return session.save(probe);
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
