/*
 * Looks up a single item under the roots a session may read, and folds a listing into an item's
 * totals. The lookup stops at its first error and hands back the roots together with the item. The
 * totals depend on the listing alone, so calling summarise again replaces the old ones.
 */
#include <algorithm>
#include <cstdint>

#include "assistant/listing/listing.hpp"

namespace velun_lib::assistant::listing {

std::expected<Stated, std::string> stat_item_scoped_for(const Session& session, std::string_view path, bool descend,
                                                        const std::optional<std::vector<std::string>>& scope) {
  auto roots = read_roots(session, scope);
  if (!roots) return std::unexpected(std::move(roots.error()));
  auto confined = resolve(*roots, path, descend);
  if (!confined) return std::unexpected(std::move(confined.error()));
  auto found = item(*confined);
  if (!found) return std::unexpected(std::move(found.error()));
  // A granted folder is measured like any folder, project or not.
  if (std::ranges::any_of(*roots, [&](const auto& root) { return same_components(root, *confined); }))
    found->project = false;
  return Stated{std::move(*roots), std::move(*found)};
}

void summarise(Item& item, const Listing& listing) {
  std::uint64_t size = 0;
  std::uint64_t files = 0;
  bool opaque_inside = false;
  for (const auto& found : listing.items) {
    // Saturates instead of wrapping: with size at UINT64_MAX - 5, a found.size of 10 exceeds the
    // remaining 5 and the sum becomes UINT64_MAX.
    size = found.size > UINT64_MAX - size ? UINT64_MAX : size + found.size;
    if (found.kind != "folder") ++files;
    opaque_inside = opaque_inside || found.kind == "bundle" || found.project;
  }
  item.size = size;
  item.file_count = files;
  item.size_unknown = false;
  item.summary_limited = listing.limited || listing.skipped > 0 || opaque_inside;
  // A skip reason wins over the plain limit; opaque contents alone set summary_limited but leave
  // no reason.
  if (!listing.skip_reasons.empty()) {
    item.summary_reason = listing.skip_reasons.begin()->first;
  } else if (listing.limited) {
    item.summary_reason = "assistant_measure_limited";
  } else {
    item.summary_reason.reset();
  }
}

}  // namespace velun_lib::assistant::listing
