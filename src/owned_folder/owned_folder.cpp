#include "owned_folder/owned_folder.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "uuid/uuid.hpp"

namespace velun_lib::owned_folder {
namespace {

namespace files = velun_platform::files;
namespace fs = std::filesystem;

using Kind = files::Error::Kind;

// The UUID part of a name with the suffix, or none.
std::optional<std::string_view> stem_of(std::string_view name, std::string_view suffix) {
  if (!name.ends_with(suffix)) return std::nullopt;
  return name.substr(0, name.size() - suffix.size());
}

bool gone(const files::Error& error) { return error.kind == Kind::not_found; }

}  // namespace

std::string Naming::fresh() const { return uuid::to_string(uuid::random_v4()) + std::string(suffix_); }

bool Naming::ours(std::string_view name) const {
  const auto stem = stem_of(name, suffix_);
  return stem && uuid::parse(*stem).has_value();
}

bool Naming::as_written(std::string_view name) const {
  const auto stem = stem_of(name, suffix_);
  if (!stem) return false;
  const auto id = uuid::parse(*stem);
  return id && uuid::to_string(*id) == *stem;
}

std::expected<Folder, MakeError> make(const fs::path& parent, std::string_view name, bool reset_permissions) {
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(MakeError::io);
  const fs::path path = parent / name;
  if (auto made = files::make_folder(path, 0700); !made && made.error().kind != Kind::exists)
    return std::unexpected(MakeError::io);
  const auto status = files::status(path);
  if (!status) return std::unexpected(MakeError::io);
  if (status->kind != files::Kind::folder) return std::unexpected(MakeError::not_a_folder);
  // Opened without following a link: what was looked at above may have been
  // swapped since.
  auto fd = files::open_folder(path);
  if (!fd) {
    const bool swapped = fd.error().kind == Kind::link || fd.error().kind == Kind::not_a_folder;
    return std::unexpected(swapped ? MakeError::not_a_folder : MakeError::io);
  }
  if (reset_permissions && !files::set_permissions(*fd, 0700)) return std::unexpected(MakeError::io);
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected(MakeError::io);
  return Folder{std::move(canonical), std::move(*fd)};
}

files::Result<Created> create(const Folder& folder, const Naming& naming, files::Access access) {
  std::string name = naming.fresh();
  auto file = files::open_file(files::Place::in(folder.fd, name),
                               {.access = access, .create = files::Create::new_only, .permissions = 0600});
  if (!file) return std::unexpected(file.error());
  fs::path path = folder.path / name;
  return Created{std::move(name), std::move(path), std::move(*file)};
}

bool belongs(const Folder& folder, const Naming& naming, const fs::path& path) {
  return path.is_absolute() && path.has_filename() && path.parent_path() == folder.path &&
         naming.ours(path.filename().native());
}

std::expected<void, std::string> discard(const Folder& folder, const Naming& naming, const fs::path& path) {
  if (!belongs(folder, naming, path)) return std::unexpected(std::string("temp_path_invalid"));
  const auto place = files::Place::in(folder.fd, path.filename().native());
  const auto status = files::status(place);
  if (!status) {
    if (gone(status.error())) return {};
    return std::unexpected(std::string("temp_path_invalid"));
  }
  if (status->kind != files::Kind::regular) return std::unexpected(std::string("temp_path_invalid"));
  if (auto removed = files::remove_file(place); !removed && !gone(removed.error()))
    return std::unexpected(std::string("temp_remove_failed"));
  return {};
}

std::expected<void, Problem> sweep(const files::Fd& folder, const SweepRules& rules) {
  const auto report = [&](Problem problem) -> std::expected<void, Problem> {
    if (rules.carry_on(problem)) return {};
    return std::unexpected(std::move(problem));
  };
  const auto entries = files::list_folder(folder);
  if (!entries) return report({Problem::Kind::listing, {}, entries.error()});
  for (const auto& entry : *entries) {
    if (!rules.takes(entry.name)) continue;
    const auto place = files::Place::in(folder, entry.name);
    const auto status = files::status(place);
    if (!status) {
      if (gone(status.error())) continue;
      if (auto go_on = report({Problem::Kind::status, entry.name, status.error()}); !go_on) return go_on;
      continue;
    }
    if (status->kind != files::Kind::regular) {
      if (auto go_on = report({Problem::Kind::not_a_file, entry.name, {}}); !go_on) return go_on;
      continue;
    }
    if (rules.stale && !rules.stale(*status)) continue;
    if (auto removed = files::remove_file(place); !removed && !gone(removed.error())) {
      if (auto go_on = report({Problem::Kind::removal, entry.name, removed.error()}); !go_on) return go_on;
    }
  }
  return {};
}

bool stop_at_failures(const Problem& problem) { return problem.kind == Problem::Kind::not_a_file; }

namespace {
constexpr std::string_view set_aside_marker = ".damaged-";
}  // namespace

std::string set_aside_name(std::string_view name) {
  return std::string(name) + std::string(set_aside_marker) + uuid::to_string(uuid::random_v4());
}

std::expected<Folder, MakeError> make_setting_aside(const std::filesystem::path& parent, std::string_view name,
                                                    bool reset_permissions) {
  auto folder = make(parent, name, reset_permissions);
  if (folder || folder.error() != MakeError::not_a_folder) return folder;
  if (!set_aside(parent / name, "w miejscu folderu tymczasowego jest coś innego niż folder")) {
    return std::unexpected(MakeError::io);
  }
  return make(parent, name, reset_permissions);
}

bool is_set_aside(std::string_view name) { return name.find(set_aside_marker) != std::string_view::npos; }

void report_set_aside(const std::filesystem::path& new_path, std::string_view why) {
  std::fprintf(stderr, "Odłożono %s: %.*s\n", new_path.c_str(), static_cast<int>(why.size()), why.data());
}

std::expected<std::filesystem::path, velun_platform::files::Error> set_aside(const std::filesystem::path& path,
                                                                              std::string_view why) {
  auto target = path;
  target.replace_filename(set_aside_name(path.filename().native()));
  // The name is fresh; a volume that cannot rename exclusively gets a plain
  // rename.
  auto moved = velun_platform::files::rename_exclusive(path, target);
  if (!moved && moved.error().kind == velun_platform::files::Error::Kind::unsupported) {
    moved = velun_platform::files::rename(path, target);
  }
  if (!moved) return std::unexpected(moved.error());
  if (const auto folder = path.parent_path(); !folder.empty()) (void)velun_platform::files::sync_folder(folder);
  report_set_aside(target, why);
  return target;
}

}  // namespace velun_lib::owned_folder
