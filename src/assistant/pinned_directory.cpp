/*
 * Copies a source file into a folder held open by descriptor, so that the final name appears only
 * once the whole content is written and flushed. Publishing first confirms that the folder's path
 * still leads to the held folder, then fills a temporary inside it and renames that to the first
 * free name. A shared checkpoint runs before each chunk and each naming attempt, and the caller's
 * context remembers between calls whether the temporary is registered. A failure after the
 * temporary is created leads to its removal.
 */
#include "assistant/pinned_directory.hpp"

#include <vector>

#include "assistant/confinement.hpp"
#include "assistant/content/content.hpp"
#include "assistant/platform/platform.hpp"
#include "publish/publish.hpp"
#include "uuid/uuid.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;
using Published = std::expected<std::string, std::string>;

// Also sets how soon a cancellation is noticed, as the token is looked at between chunks: a
// 300,000-byte file takes at least three reads.
constexpr std::size_t kCopyBuffer = 131'072;
constexpr std::uint32_t kMostNames = 100'000;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// The check that opens every step that writes or names: a cancelled
// transfer stops; the temporary is registered before its first byte.
std::expected<void, std::string> checkpoint(PublishContext& context, const std::filesystem::path& temporary) {
  if (context.token.stop_requested()) return fail("transfer_cancelled");
  // Cancellation is tested above on each call, registration happens once. The flag is set only
  // after it succeeded, and a context that arrives with it set skips it.
  if (context.already_protected) return {};
  const auto& request = context.protection;
  auto recorded =
      content::protect_download(request.data_dir, request.user_id, request.file_id, temporary, request.encrypted);
  if (!recorded) return std::unexpected(std::move(recorded.error()));
  context.already_protected = true;
  return {};
}

std::expected<void, std::string> copy(const files::Fd& from, const files::Fd& to, PublishContext& context,
                                      const std::filesystem::path& temporary) {
  std::vector<std::uint8_t> buffer(kCopyBuffer, 0);
  for (;;) {
    if (auto go = checkpoint(context, temporary); !go) return go;
    const auto count = files::read_some(from, buffer);
    if (!count) return fail("file_io");
    // A read of zero bytes is the end of the file. An empty source therefore still passes the
    // checkpoint once and gives an empty file.
    if (*count == 0) return {};
    // Only the bytes just read are written; after a short read the rest of the buffer still holds
    // the previous chunk.
    if (!files::write_all(to, std::span(buffer.data(), *count))) return fail("file_io");
  }
}

}  // namespace

std::expected<void, std::string> download_name(const std::filesystem::path& folder, std::string_view name) {
  if (!metadata_name(name) || denied_components(folder / std::string(name))) return fail("assistant_path_denied");
  return {};
}

std::expected<PinnedDirectory, std::string> PinnedDirectory::open(const std::filesystem::path& path) {
  auto folder = platform::directory(path);
  // Whatever kept the folder from opening, the caller sees only "assistant_path_denied".
  if (!folder) return fail("assistant_path_denied");
  return PinnedDirectory(path, std::move(*folder));
}

Published PinnedDirectory::publish(const std::filesystem::path& source, std::string_view name,
                                   PublishContext& context) const {
  if (auto usable = download_name(path_, name); !usable) return std::unexpected(usable.error());
  const auto inspected = inspect_path(path_, /*container=*/true);
  if (!inspected) return std::unexpected(inspected.error());
  const auto at_path = stamp(*inspected);
  if (!at_path) return std::unexpected(at_path.error());
  const auto held_status = files::status(folder_);
  if (!held_status) return fail("file_io");
  const auto held = stamp_metadata(*held_status);
  if (!held) return std::unexpected(held.error());
  // If the folder was moved away and another put in its place, the file would land in the held one
  // while the reply named the other. Only the identity is compared; the rest of the stamp may
  // differ.
  if (held->identity != at_path->identity) return fail("assistant_path_denied");

  const std::string temporary_name = "." + uuid::to_string(uuid::random_v4()) + ".velun-part";
  // Created only if the name is new, so no existing file is opened, and in the target folder
  // itself, so publishing is a rename within one folder.
  auto temporary = files::open_file(files::Place::in(folder_, temporary_name),
                                    {.access = files::Access::write, .create = files::Create::new_only});
  if (!temporary) return fail("file_io");
  const std::filesystem::path temporary_path = path_ / temporary_name;

  // Gathered in a lambda so that each early return still reaches the cleanup after it.
  const auto place = [&]() -> Published {
    if (auto go = checkpoint(context, temporary_path); !go) return std::unexpected(go.error());
    auto input = platform::open_file(source);
    if (!input) return std::unexpected(input.error());
    if (auto copied = copy(*input, *temporary, context, temporary_path); !copied)
      return std::unexpected(copied.error());
    if (!files::sync(*temporary)) return fail("file_io");
    for (std::uint32_t n = 1; n <= kMostNames; ++n) {
      if (auto go = checkpoint(context, temporary_path); !go) return std::unexpected(go.error());
      auto candidate = publish::file_name(name, n);
      if (!candidate) return std::unexpected(candidate.error());
      // The numbered form is a different name from the one tested at the start, so it is tested
      // again.
      if (auto usable = download_name(path_, *candidate); !usable) return std::unexpected(usable.error());
      if (candidate->find('\0') != std::string::npos) return fail("assistant_path_denied");
      const auto moved = files::rename_exclusive(files::Place::in(folder_, temporary_name),
                                                 files::Place::in(folder_, *candidate));
      // The rename itself finds out whether a name is taken, leaving no gap between test and use.
      // With the first two names taken, n = 3 wins; an error of another kind ends the search.
      if (!moved && moved.error().kind == files::Error::Kind::exists) continue;
      if (!moved) return fail("file_io");
      // The content was flushed before the rename: the file is published
      // whole even if its folder entry cannot be flushed now. Answering a
      // failure here would hide the file from its protection and make a
      // retry publish a second copy.
      const bool sync_fails = context.folder_sync_fails && context.folder_sync_fails();
      if (!sync_fails) (void)files::sync(folder_);
      return velun_platform::text::lossy_utf8((path_ / *candidate).native());
    }
    return fail("name_conflict");
  };
  auto published = place();
  temporary->reset();
  // After success the temporary name is gone, having become the final one. A failed removal is
  // ignored so the first error stays the answer.
  if (!published) (void)files::remove_file(files::Place::in(folder_, temporary_name));
  return published;
}

}  // namespace velun_lib::assistant
