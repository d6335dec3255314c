// Names derived from the store path, and the crash-safe whole-file replace.
#include <span>

#include "assistant/persistence.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::persistence {
namespace files = velun_platform::files;
using steps::bytes_of;
using steps::done;
using steps::fails;
namespace {

std::string io() { return "file_io"; }

std::filesystem::path temporary_in(const std::filesystem::path& folder) {
  return folder / ("." + uuid::to_string(uuid::random_v4()) + ".pending");
}

// Writes contents to a new temporary in folder and syncs it; the descriptor
// stays open until the caller is done.
std::expected<files::Fd, std::string> write_temporary(const std::filesystem::path& temporary, std::string_view contents,
                                                      const Probe& probe) {
  if (fails(probe, "temporary created")) return std::unexpected(io());
  auto file = files::open_file(temporary, {.access = files::Access::write, .create = files::Create::new_only});
  if (!file) return std::unexpected(io());
  done(probe, "temporary created");
  if (fails(probe, "temporary written") || !files::write_all(*file, bytes_of(contents))) return std::unexpected(io());
  done(probe, "temporary written");
  if (fails(probe, "temporary synced") || !files::sync(*file)) return std::unexpected(io());
  done(probe, "temporary synced");
  return std::move(*file);
}

// Whether the present file's bytes are worth keeping as the backup: a file
// of the same kind as the new contents.
bool same_kind(std::string_view present, std::string_view next) {
  if (parse_store(next)) return parse_store(present).has_value();
  if (parse_copy(next)) return parse_copy(present).has_value();
  return parses_as_json(present);
}

// The present file's bytes when it should become the backup.
std::expected<std::optional<std::string>, std::string> backup_bytes(const std::filesystem::path& path,
                                                                    std::string_view contents) {
  if (path.extension() == ".bak") return std::nullopt;
  if (path.extension() == ".json") {
    auto present = files::read_file(path);
    if (!present || !same_kind(*present, contents)) return std::nullopt;
    return std::optional<std::string>(std::move(*present));
  }
  auto present = files::read_file(path);
  if (!present) {
    if (present.error().kind == files::Error::Kind::not_found) return std::nullopt;
    return std::unexpected(io());
  }
  return std::optional<std::string>(std::move(*present));
}

// The backup is written through a temporary of its own and renamed into
// place, so that a crash while it is written never destroys the last good
// backup.
std::expected<void, std::string> keep_backup(const std::filesystem::path& path, std::string_view present,
                                             const Probe& probe) {
  const auto temporary = temporary_in(path.parent_path());
  auto file = write_temporary(temporary, present, probe);
  if (!file) {
    (void)files::remove_file(temporary);
    return std::unexpected(file.error());
  }
  if (fails(probe, "backup renamed") || !files::rename(temporary, backup(path))) {
    (void)files::remove_file(temporary);
    return std::unexpected(io());
  }
  done(probe, "backup renamed");
  return {};
}

}  // namespace

namespace steps {
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool fails(const Probe& probe, std::string_view step) { return probe.fail && probe.fail(step); }
void done(const Probe& probe, std::string_view step) {
  if (probe.done) probe.done(step);
}

}  // namespace steps

std::filesystem::path backup(const std::filesystem::path& path) {
  return path.parent_path() / (velun_platform::text::lossy_utf8(path.filename().native()) + ".bak");
}

std::filesystem::path marker(const std::filesystem::path& store_path) {
  std::filesystem::path folder = store_path.parent_path();
  if (folder.empty()) folder = ".";
  if (folder.filename() == "assistant" && folder.has_parent_path()) folder = folder.parent_path();
  return folder / ("assistant-protection-" + velun_platform::text::lossy_utf8(store_path.stem().native()) + ".known");
}

std::filesystem::path index_path(const std::filesystem::path& store_path) {
  return std::filesystem::path(store_path).replace_extension("known");
}

std::filesystem::path copies_folder(const std::filesystem::path& store_path) {
  return std::filesystem::path(store_path).replace_extension("copies");
}

std::filesystem::path record_path(const std::filesystem::path& store_path, std::string_view file_id) {
  return copies_folder(store_path) / (sha256_hex(file_id) + ".json");
}

Outcome durable(const std::filesystem::path& path, std::string_view contents, const Probe& probe) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return std::unexpected(io());
  const auto temporary = temporary_in(folder);
  auto fail = [&]() -> Outcome {
    (void)files::remove_file(temporary);
    return std::unexpected(io());
  };
  auto file = write_temporary(temporary, contents, probe);
  if (!file) return fail();
  auto present = backup_bytes(path, contents);
  if (!present) return fail();
  if (*present && !keep_backup(path, **present, probe)) return fail();
  if (fails(probe, "renamed") || !files::rename(temporary, path)) return fail();
  done(probe, "renamed");
  if (fails(probe, "folder synced") || !files::sync_folder(folder)) return std::unexpected(io());
  done(probe, "folder synced");
  return {};
}

Outcome remember(const std::filesystem::path& store_path, const Probe& probe) {
  const auto path = marker(store_path);
  if (files::status(path)) return {};
  return durable(path, "1\n", probe);
}

}  // namespace velun_lib::assistant::persistence
