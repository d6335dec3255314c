#include <algorithm>
#include <array>
#include <string_view>

#include "assistant/confinement.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;

// Build manifests that make a folder a project by their presence alone.
constexpr std::array<std::string_view, 5> kManifests = {"Cargo.toml", "pyproject.toml", "go.mod", "Gemfile",
                                                        "pom.xml"};
// What makes a package.json a project's.
constexpr std::array<std::string_view, 6> kNodeCompanions = {"src",      "node_modules",  "package-lock.json",
                                                             "pnpm-lock.yaml", "yarn.lock", "tsconfig.json"};

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// An entry name with the extension "xcodeproj" in any letter case.
bool xcode_project_name(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && ascii_equal(name.substr(dot + 1), "xcodeproj");
}

// The markers of one folder. Entry names are looked up (links followed)
// only when the listing shows them, so a plain folder costs one listing.
class Markers {
 public:
  explicit Markers(std::filesystem::path folder, std::optional<std::vector<files::Entry>> entries)
      : folder_(std::move(folder)), entries_(std::move(entries)) {}

  bool project() const {
    if (kind(".git") == files::Kind::folder) return true;
    if (std::any_of(kManifests.begin(), kManifests.end(), [&](std::string_view name) { return kind(name); }))
      return true;
    if (kind("package.json") == files::Kind::regular &&
        std::any_of(kNodeCompanions.begin(), kNodeCompanions.end(), [&](std::string_view name) { return kind(name); }))
      return true;
    // A folder that cannot be listed shows no Xcode project.
    return entries_ && std::any_of(entries_->begin(), entries_->end(),
                                   [](const files::Entry& entry) { return xcode_project_name(entry.name); });
  }

 private:
  std::optional<files::Kind> kind(std::string_view name) const {
    if (entries_ && std::none_of(entries_->begin(), entries_->end(),
                                 [&](const files::Entry& entry) { return entry.name == name; }))
      return std::nullopt;
    const auto found = files::status_following(folder_ / name);
    if (!found) return std::nullopt;
    return found->kind;
  }

  std::filesystem::path folder_;
  std::optional<std::vector<files::Entry>> entries_;
};

}  // namespace

bool project(const std::filesystem::path& path) {
  // A package (an Xcode project bundle itself) is never a project; no file
  // system here marks packages, so the name decides before anything is read.
  if (package_extension(path)) return false;
  auto entries = files::list_folder_following(path);
  if (!entries) {
    // Not a folder (links followed), or gone: no project. A folder that
    // cannot be listed is still asked for its markers by name.
    const auto kind = entries.error().kind;
    if (kind == files::Error::Kind::not_a_folder || kind == files::Error::Kind::not_found) return false;
    const auto found = files::status_following(path);
    if (!found || found->kind != files::Kind::folder) return false;
    return Markers(path, std::nullopt).project();
  }
  return Markers(path, std::move(*entries)).project();
}

}  // namespace velun_lib::assistant
