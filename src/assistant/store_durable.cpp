// Names derived from the store path, and the crash-safe whole-file replace.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

// The file at the final name, held open so that the very file whose bytes
// were checked becomes the backup.
struct Present {
  files::Fd file;
  std::string bytes;
};

files::Result<std::string> read_open(const files::Fd& file) {
  std::string bytes;
  std::uint8_t buffer[16384];
  for (;;) {
    const auto got = files::read_some(file, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

// The present file when it should become the backup.
std::expected<std::optional<Present>, std::string> backup_source(const std::filesystem::path& path,
                                                                 std::string_view contents) {
  if (path.extension() == ".bak") return std::nullopt;
  // A damaged store or copy record is never kept; any other file is kept
  // whatever it holds, and must be readable.
  const bool checked = path.extension() == ".json";
  auto file = files::open_file(path);
  auto bytes = file ? read_open(*file) : files::Result<std::string>(std::unexpected(file.error()));
  if (!bytes) {
    if (checked || bytes.error().kind == files::Error::Kind::not_found) return std::nullopt;
    return std::unexpected(io());
  }
  if (checked && !same_kind(*bytes, contents)) return std::nullopt;
  return std::optional<Present>(Present{std::move(*file), std::move(*bytes)});
}

// Puts present's bytes in a new temporary: a second link of the present
// file where the volume has them, else a synced copy. The link needs no sync
// of its own: the present file was synced before its name appeared, as every
// writer of these files does, and the folder sync that ends the replace
// makes the new name lasting.
std::expected<void, std::string> backup_temporary(const std::filesystem::path& temporary, const Present& present,
                                                  bool may_link, const Probe& probe) {
  if (may_link) {
    if (fails(probe, "backup linked")) return std::unexpected(io());
    const auto status = files::status(present.file);
    if (status && status->kind == files::Kind::regular && files::link_unnamed(present.file, temporary)) {
      done(probe, "backup linked");
      return {};
    }
  }
  auto file = write_temporary(temporary, present.bytes, probe);
  if (!file) return std::unexpected(file.error());
  return {};
}

// Whether the name is a second name of the present file.
bool same_file(const Present& present, const std::filesystem::path& name) {
  const auto held = files::status(present.file);
  const auto named = files::status(name);
  return held && named && held->identity.device == named->identity.device &&
         held->identity.inode == named->identity.inode;
}

// The backup is made under a temporary name and renamed into place, so that
// a crash while it is made never destroys the last good backup.
std::expected<void, std::string> keep_backup(const std::filesystem::path& path, const Present& present,
                                             bool may_link, const Probe& probe) {
  const auto temporary = temporary_in(path.parent_path());
  if (!backup_temporary(temporary, present, may_link, probe) || fails(probe, "backup renamed") ||
      !files::rename(temporary, backup(path))) {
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
  auto present = backup_source(path, contents);
  if (!present) return fail();
  // A crash between naming the backup and replacing the file leaves both
  // names on one file: the backup is then made a copy, as a second link to
  // the same file could never take its name.
  if (*present && !keep_backup(path, **present, !same_file(**present, backup(path)), probe)) return fail();
  if (fails(probe, "renamed") || !files::rename(temporary, path)) {
    // The backup may be a second name of the file still in place, which
    // appends to that file would then change too: it becomes a copy.
    if (*present) (void)keep_backup(path, **present, false, probe);
    return fail();
  }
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
