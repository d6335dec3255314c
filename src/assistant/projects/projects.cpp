/*
 * Lists what a project folder contains, folder by folder, using a stack of folders still to read
 * instead of recursion. manifest decides whether the path may be listed at all, then Walk collects
 * the items. Reaching a bound ends the walk with a partial listing marked as limited, whereas a
 * single denied or unreadable entry fails the whole listing.
 */
#include "assistant/projects/projects.hpp"

#include <algorithm>
#include <vector>

#include "assistant/platform/platform.hpp"
#include "assistant/volumes/volumes.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::projects {
namespace {

std::string code(const char* text) { return std::string(text); }

// The walk's state: the items so far, the folders still to read, the start.
class Walk {
 public:
  // Session, ticket and bounds are kept by reference and must outlive the walk.
  Walk(const Session& session, const Ticket& ticket, const Bounds& bounds, std::filesystem::path project)
      : session_(session), ticket_(ticket), bounds_(bounds), started_(bounds.now()) {
    stack_.push_back(std::move(project));
  }

  // Moves the listing out at the end, so a walk can be run only once.
  std::expected<Listing, std::string> run() {
    while (!stack_.empty()) {
      if (auto live = ticket_.check(); !live) return std::unexpected(std::move(live.error()));
      if (bounded()) break;
      // The folder added last is read first. Its own item was recorded while its parent was read,
      // so a folder precedes its contents; the starting folder is not listed.
      auto folder = std::move(stack_.back());
      stack_.pop_back();
      if (auto read = read_folder(folder); !read) return std::unexpected(std::move(read.error()));
    }
    return std::move(listing_);
  }

 private:
  // A bound reached: "limited", and the walk ends with what it has.
  bool bounded() {
    // Time is measured only here, between folders, so one large folder can run past it; the item
    // count is also checked after each entry.
    const bool reached = listing_.items.size() >= bounds_.items || bounds_.now() - started_ > bounds_.time;
    if (reached) listing_.limited = true;
    return reached;
  }

  std::expected<void, std::string> read_folder(const std::filesystem::path& folder) {
    // Inspected when its turn comes, not when it was listed, because it may have changed in
    // between.
    auto inspected = inspect_path(folder, true);
    if (!inspected) return std::unexpected(std::move(inspected.error()));
    // Repeated for each folder, since a subfolder can be the mount point of another volume.
    if (!volumes::local_path(*inspected, session_.mounts)) return std::unexpected(code("assistant_path_denied"));
    auto entries = platform::read_directory(*inspected);
    if (!entries) return std::unexpected(code("file_io"));
    while (auto entry = entries->next()) {
      if (auto live = ticket_.check(); !live) return std::unexpected(std::move(live.error()));
      if (!*entry) return std::unexpected(code("file_io"));
      const std::string name = (*entry)->file_name();
      // Hidden entries are skipped before add, so they neither count towards the bound nor fail
      // the listing.
      if (velun_platform::text::lossy_utf8(name).starts_with('.')) continue;
      if (auto added = add(*inspected / name); !added) return added;
      if (listing_.items.size() >= bounds_.items) {
        listing_.limited = true;
        // Emptying the stack is what ends the loop in run. With a bound of 2, the second item
        // stops the walk and marks it limited, even if nothing was left to read.
        stack_.clear();
        return {};
      }
    }
    return {};
  }

  std::expected<void, std::string> add(const std::filesystem::path& child) {
    if (denied_components(child)) return std::unexpected(code("assistant_path_denied"));
    auto found = item(child);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->kind == "bundle") return std::unexpected(code("assistant_bundle_denied"));
    // The kind has to be read before the next line moves `found` into the listing.
    if (found->kind == "folder") stack_.push_back(child);
    listing_.items.push_back(std::move(*found));
    return {};
  }

  const Session& session_;
  const Ticket& ticket_;
  const Bounds& bounds_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::filesystem::path> stack_;
  Listing listing_;
};

}  // namespace

std::expected<Listing, std::string> manifest(const Session& session, std::string_view path, const Ticket& ticket,
                                             const Bounds& bounds) {
  auto resolved = session.resolve(path, false);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const auto roots = session.roots();
  const bool is_root = std::any_of(roots.begin(), roots.end(), [&](const auto& root) {
    return same_components(root, *resolved);
  });
  // A root is refused before project is called, so its markers are never looked up.
  if (is_root || !project(*resolved)) return std::unexpected(code("assistant_project_opaque"));
  return Walk(session, ticket, bounds, std::move(*resolved)).run();
}

}  // namespace velun_lib::assistant::projects
