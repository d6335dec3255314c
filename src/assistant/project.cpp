#include <array>
#include <string_view>
#include <system_error>

#include "assistant/confinement.hpp"
#include "assistant/platform/platform.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;

// Build manifests that make a folder a project by their presence alone.
constexpr std::array<std::string_view, 5> kManifests = {"Cargo.toml", "pyproject.toml", "go.mod", "Gemfile",
                                                        "pom.xml"};
// What makes a package.json a project's.
constexpr std::array<std::string_view, 6> kNodeCompanions = {"src",      "node_modules",  "package-lock.json",
                                                             "pnpm-lock.yaml", "yarn.lock", "tsconfig.json"};

std::optional<files::Kind> kind_at(const std::filesystem::path& folder, std::string_view name) {
  const auto found = files::status_following(folder / name);
  if (!found) return std::nullopt;
  return found->kind;
}

bool exists_at(const std::filesystem::path& folder, std::string_view name) {
  return kind_at(folder, name).has_value();
}

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An entry with the extension "xcodeproj" in any letter case.
bool holds_xcode_project(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return false;
    const std::string name = it->path().filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (ascii_equal(std::string_view(name).substr(dot + 1), "xcodeproj")) return true;
  }
  return false;
}

}  // namespace

bool project(const std::filesystem::path& path) {
  if (kind_at(path, "") != files::Kind::folder) return false;
  // A package (an Xcode project bundle itself) is never a project.
  const auto package = platform::is_package(path);
  if (!package || *package || package_extension(path)) return false;
  if (kind_at(path, ".git") == files::Kind::folder) return true;
  for (const auto name : kManifests) {
    if (exists_at(path, name)) return true;
  }
  if (kind_at(path, "package.json") == files::Kind::regular) {
    for (const auto name : kNodeCompanions) {
      if (exists_at(path, name)) return true;
    }
  }
  return holds_xcode_project(path);
}

}  // namespace velun_lib::assistant
