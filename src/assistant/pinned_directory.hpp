#pragma once
// Publishing a finished download into a folder granted to the assistant:
// the folder is held open from the moment the download is prepared, and
// the file lands in it through a hidden temporary that is registered as
// protected content, flushed, and given its final, free name by an
// exclusive rename relative to the held folder.
//
// What callers may rely on:
// - `open` walks the folder without following links ("assistant_path_denied").
// - `publish` writes nothing unless the folder at the held path is still
//   the one held (same device and inode) and passes the path inspection;
//   otherwise "assistant_path_denied" (or the inspection's code).
// - The content never carries its final name before it is flushed; every
//   failure removes the temporary; a cancellation is seen within one copy
//   buffer ("transfer_cancelled"); an existing file is never replaced (the
//   first free numbered name is taken, "name_conflict" after 100,000).
// - Once the rename has succeeded the answer is the published path, even if
//   flushing the folder's entry then fails: the file is there, whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "velun_platform/files.hpp"

namespace velun_lib::assistant {

// What the content records are told about the published file.
struct ProtectionRequest {
  std::filesystem::path data_dir;
  std::string user_id;
  std::string file_id;
  bool encrypted = false;
};

struct PublishContext {
  std::stop_token token;
  // Set once the temporary is registered; a set flag is not registered again.
  bool already_protected = false;
  ProtectionRequest protection;
  // Test seam: makes flushing the folder after the rename fail.
  std::function<bool()> folder_sync_fails;
};

// Whether name may be used for a download into folder: a metadata-safe name
// and no denied component on the joined path ("assistant_path_denied").
std::expected<void, std::string> download_name(const std::filesystem::path& folder, std::string_view name);

class PinnedDirectory {
 public:
  static std::expected<PinnedDirectory, std::string> open(const std::filesystem::path& path);

  // Copies source into the folder under name or its first free numbered
  // variant; answers the published path as text (invalid UTF-8 replaced).
  std::expected<std::string, std::string> publish(const std::filesystem::path& source, std::string_view name,
                                                  PublishContext& context) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  PinnedDirectory(std::filesystem::path path, velun_platform::files::Fd folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}
  std::filesystem::path path_;
  velun_platform::files::Fd folder_;
};

}  // namespace velun_lib::assistant
