#include "transfer/scan.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "upload_source/upload_source.hpp"
#include "velun_platform/files.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::transfer {
namespace {

namespace files = velun_platform::files;

constexpr std::string_view kFinderMetadata = ".DS_Store";

// The names in the folder itself, never in what a link in its place points
// to: the folder may have been swapped for a link since it was looked at.
std::optional<std::vector<files::Entry>> list_folder(const std::filesystem::path& path) {
  const auto folder = files::open_folder(path);
  if (!folder) return std::nullopt;
  auto entries = files::list_folder(*folder);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

struct Pending {
  std::filesystem::path path;
  std::vector<std::string> segments;
};

class Walk {
 public:
  DirectoryScan run(const std::filesystem::path& given) {
    const auto root = upload_source::without_trailing_separators(given);
    const auto inspected = inspect_path(root);
    if (inspected) device_ = inspected->device;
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
    auto entries = list_folder(folder.path);
    if (!entries) return issue(folder.path, "file_io");
    for (auto& entry : *entries) {
      if (entry.name == kFinderMetadata) continue;
      visit_entry(folder, std::move(entry.name));
    }
  }

  void visit_entry(const Pending& folder, std::string name) {
    std::filesystem::path path = folder.path / name;
    if (!is_valid_utf8(name)) return issue(path, "invalid_file_name");
    const auto inspected = inspect_path(path);
    if (!inspected) return issue(path, inspected.error());
    std::vector<std::string> segments = folder.segments;
    segments.push_back(std::move(name));
    if (inspected->is_dir && inspected->device != device_) return issue(path, "unsupported_file_type");
    if (inspected->is_dir) {
      scan_.folders.push_back(segments);
      pending_.push_back({std::move(path), std::move(segments)});
    } else {
      scan_.files.push_back({path.string(), std::move(segments), inspected->size});
    }
  }

  DirectoryScan scan_;
  std::vector<Pending> pending_;
  std::uint64_t device_ = 0;
};

}  // namespace

std::expected<InspectedPath, std::string> inspect_path(const std::filesystem::path& given) {
  const auto path = upload_source::without_trailing_separators(given);
  const auto status = files::status(path);
  if (!status) return std::unexpected(std::string("file_io"));
  switch (status->kind) {
    case files::Kind::link:
      return std::unexpected(std::string("symlink_upload"));
    case files::Kind::folder: {
      const auto package = upload_source::is_package(path);
      if (!package) return std::unexpected(package.error());
      if (*package) return std::unexpected(std::string("macos_package"));
      return InspectedPath{true, status->size, status->identity.device};
    }
    case files::Kind::regular:
      return InspectedPath{false, status->size, status->identity.device};
    case files::Kind::other:
      break;
  }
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

bool is_valid_utf8(std::string_view bytes) { return velun_platform::text::valid_utf8(bytes); }

std::string lossy_utf8(std::string_view bytes) { return velun_platform::text::lossy_utf8(bytes); }

}  // namespace velun_lib::transfer
