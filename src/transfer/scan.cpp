#include "transfer/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "unique_fd/unique_fd.hpp"
#include "upload_source/upload_source.hpp"

namespace velun_lib::transfer {
namespace {

constexpr std::string_view kFinderMetadata = ".DS_Store";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a listing of the folder itself, never of what a link in its place
// points to: the folder may have been swapped for a link since it was looked at.
DirHandle open_listing(const std::filesystem::path& path) {
  unique_fd::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return nullptr;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return nullptr;
  fd.release();  // the listing owns it now
  return DirHandle(dir);
}

struct Pending {
  std::filesystem::path path;
  std::vector<std::string> segments;
};

class Walk {
 public:
  DirectoryScan run(const std::filesystem::path& root) {
    pending_.push_back({root, {}});
    while (!pending_.empty()) {
      Pending folder = std::move(pending_.back());
      pending_.pop_back();
      visit(folder);
    }
    std::ranges::stable_sort(scan_.files, {}, &RelativeFile::segments);
    std::ranges::stable_sort(scan_.folders);
    return std::move(scan_);
  }

 private:
  void issue(const std::filesystem::path& path, std::string code) {
    scan_.issues.push_back({lossy_utf8(path.native()), std::move(code)});
  }

  void visit(const Pending& folder) {
    const auto inspected = inspect_path(folder.path);
    if (!inspected) return issue(folder.path, inspected.error());
    if (!inspected->is_dir) return issue(folder.path, "file_io");
    const DirHandle dir = open_listing(folder.path);
    if (!dir) return issue(folder.path, "file_io");
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) issue(folder.path, "file_io");
        return;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || name == kFinderMetadata) continue;
      visit_entry(folder, std::string(name));
    }
  }

  void visit_entry(const Pending& folder, std::string name) {
    std::filesystem::path path = folder.path / name;
    if (!is_valid_utf8(name)) return issue(path, "invalid_file_name");
    const auto inspected = inspect_path(path);
    if (!inspected) return issue(path, inspected.error());
    std::vector<std::string> segments = folder.segments;
    segments.push_back(std::move(name));
    if (inspected->is_dir) {
      scan_.folders.push_back(segments);
      pending_.push_back({std::move(path), std::move(segments)});
    } else {
      scan_.files.push_back({path.string(), std::move(segments), inspected->size});
    }
  }

  DirectoryScan scan_;
  std::vector<Pending> pending_;
};

}  // namespace

std::expected<InspectedPath, std::string> inspect_path(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(std::string("file_io"));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (S_ISLNK(status.st_mode)) return std::unexpected(std::string("symlink_upload"));
  if (S_ISDIR(status.st_mode)) {
    const auto package = upload_source::is_package(path);
    if (!package) return std::unexpected(package.error());
    if (*package) return std::unexpected(std::string("macos_package"));
    return InspectedPath{true, size};
  }
  if (S_ISREG(status.st_mode)) return InspectedPath{false, size};
  return std::unexpected(std::string("unsupported_file_type"));
}

std::optional<std::string> path_name(const std::string& path) {
  // The last component that is neither empty nor ".": "a/b/" and "a/b/."
  // are named b; "/", "", "." and "a/.." have no name.
  std::string_view rest = path;
  std::string_view last;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

std::vector<PathInfo> stat_paths(const std::vector<std::string>& paths) {
  std::vector<PathInfo> infos;
  for (const auto& path : paths) {
    std::string name = path_name(path).value_or(path);
    if (name == kFinderMetadata) continue;
    PathInfo info{path, std::move(name), 0, false, std::nullopt};
    if (const auto inspected = inspect_path(path)) {
      info.size = inspected->size;
      info.is_dir = inspected->is_dir;
    } else {
      info.error = inspected.error();
    }
    infos.push_back(std::move(info));
  }
  return infos;
}

DirectoryScan scan_directory(const std::filesystem::path& path) { return Walk().run(path); }

namespace {

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string to_json(const std::vector<PathInfo>& infos) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& info : infos) {
    nlohmann::ordered_json entry;
    entry["path"] = info.path;
    entry["name"] = info.name;
    entry["size"] = info.size;
    entry["isDir"] = info.is_dir;
    if (info.error) entry["error"] = *info.error;
    array.push_back(std::move(entry));
  }
  return dump(array);
}

std::string to_json(const DirectoryScan& scan) {
  nlohmann::ordered_json value;
  auto& files = value["files"] = nlohmann::ordered_json::array();
  for (const auto& file : scan.files) {
    nlohmann::ordered_json entry;
    entry["path"] = file.path;
    entry["segments"] = file.segments;
    entry["size"] = file.size;
    files.push_back(std::move(entry));
  }
  value["folders"] = scan.folders;
  auto& issues = value["issues"] = nlohmann::ordered_json::array();
  for (const auto& issue : scan.issues) {
    nlohmann::ordered_json entry;
    entry["path"] = issue.path;
    entry["error"] = issue.error;
    issues.push_back(std::move(entry));
  }
  return dump(value);
}

bool is_valid_utf8(std::string_view bytes) {
  return g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr);
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string text(valid);
  g_free(valid);
  return text;
}

}  // namespace velun_lib::transfer
