// The session's confinement of page paths and its saving: the parts that
// reach the disk.
#include <system_error>

#include "assistant/confinement.hpp"
#include "assistant/persistence.hpp"
#include "assistant/session.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

std::string denied() { return "assistant_path_denied"; }

// Whether path lies at or below folder, component by component.
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Whole components are compared, so /a/bc is not below /a/b, which a plain text prefix test
  // would accept. A path that runs out first, such as /a against /a/b, is not inside either.
  auto inside = path.begin();
  for (const auto& part : folder) {
    if (inside == path.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> Session::resolve(std::string_view text, bool container) const {
  const auto granted = roots();
  return assistant::resolve(granted, text, container);
}

std::expected<std::filesystem::path, std::string> Session::resolve_upload(std::string_view text) const {
  // Two missing activities compare equal, so an upload recorded without an owner admits commands
  // that carry no activity.
  if (project_upload && project_owner == activity) {
    auto expanded = expand(text);
    if (!expanded) return std::unexpected(expanded.error());
    if (at_or_below(*expanded, *project_upload)) {
      if (!velun_platform::text::valid_utf8(project_upload->native())) return std::unexpected(denied());
      // The upload folder itself must still pass the ordinary confinement and come out as the
      // recorded path. If it comes out elsewhere, the text falls through to the ordinary resolve
      // below; if it is refused, so is the text.
      auto project = resolve(project_upload->native(), false);
      if (!project) return std::unexpected(project.error());
      if (same_components(*project, *project_upload)) return inspect_path(*expanded, false);
    }
  }
  return resolve(text, false);
}

std::expected<void, std::string> Session::save() const { return save(persistence::Probe{}); }

std::expected<void, std::string> Session::save(const persistence::Probe& probe) const {
  if (auto marked = persistence::remember(store_path, probe); !marked) return marked;
  auto bytes = persistence::serialise_store(store);
  if (!bytes) return std::unexpected(bytes.error());
  // The first index is written only when none exists: durable replaces the whole file and would
  // wipe the lines already appended.
  if (!files::status(persistence::index_path(store_path))) {
    if (auto made = persistence::durable(persistence::index_path(store_path), "1\n", probe); !made) return made;
  }
  std::error_code error;
  std::filesystem::create_directories(persistence::copies_folder(store_path), error);
  if (error) return std::unexpected(std::string("file_io"));
  // Goes last, so that a failure in any earlier step returns with the previous store file
  // untouched.
  return persistence::durable(store_path, *bytes, probe);
}

std::expected<std::vector<std::filesystem::path>, std::string> read_roots(
    const Session& session, const std::optional<std::vector<std::string>>& scope) {
  if (!scope) return session.roots();
  if (scope->empty() || scope->size() > 128) return std::unexpected(denied());
  std::vector<std::filesystem::path> out;
  for (const auto& entry : *scope) {
    // One entry that is refused, or that is not a folder, fails the whole scope; a shortened list
    // is never returned.
    auto resolved = session.resolve(entry, true);
    if (!resolved) return std::unexpected(resolved.error());
    auto found = files::status_following(*resolved);
    if (!found || found->kind != files::Kind::folder) return std::unexpected(denied());
    out.push_back(std::move(*resolved));
  }
  return out;
}

}  // namespace velun_lib::assistant
