/*
 * Builds the Item of one path and writes a Listing of Items as JSON text. item reads the status
 * and hands it to item_metadata, which refuses objects and names it may not describe before it
 * asks anything more about the path, then fills the Item field by field. listing_json checks the
 * texts of each Item and has item_json write it. Errors travel as short code strings, and the
 * first one ends the call.
 */
#include "assistant/items.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

#include "assistant/confinement.hpp"
#include "assistant/platform/platform.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;
using Ordered = nlohmann::ordered_json;

std::string denied() { return "assistant_path_denied"; }

// Folds only A to Z, so the answer depends on no locale. The length test comes first because the
// loop indexes kLibrary by the positions of name.
bool ascii_library(std::string_view name) {
  constexpr std::string_view kLibrary = "library";
  if (name.size() != kLibrary.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kLibrary[i]) return false;
  }
  return true;
}

// The extension after the last "." of the name (none for a leading or
// trailing dot), in lower case.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // ".profile" and "name." give no extension, while "archive.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  const auto extension = name.substr(dot + 1);
  if (!velun_platform::text::valid_utf8(extension)) return {};
  return velun_platform::text::lower_case(extension);
}

// Negative seconds are refused because the cast to unsigned would turn them into a huge time.
// Parts below a millisecond are cut off: 12 s and 345,678,901 ns give 12,345.
std::expected<std::uint64_t, std::string> milliseconds(const files::Time& time) {
  if (time.seconds < 0 || time.nanoseconds >= 1'000'000'000) return std::unexpected(std::string("file_io"));
  return static_cast<std::uint64_t>(time.seconds) * 1000u + static_cast<std::uint64_t>(time.nanoseconds) / 1'000'000u;
}

// The kind of a folder: a package by the system's answer or by its name.
std::expected<void, std::string> folder_kind(const std::filesystem::path& path, Item& out) {
  auto package = platform::is_package(path);
  if (!package) return std::unexpected(std::move(package.error()));
  // Keeps the system's answer alone: a folder that counts as a package only by its extension has
  // kind "bundle" and package_confirmed false.
  out.package_confirmed = *package;
  out.kind = (*package || package_extension(path)) ? "bundle" : "folder";
  return {};
}

bool utf8(const std::string& text) { return velun_platform::text::valid_utf8(text); }

Ordered item_json(const Item& item) {
  // ordered_json writes keys in the order they are first assigned, so moving a line here changes
  // the text.
  Ordered stamp = Ordered::object();
  stamp["size"] = item.stamp.size;
  stamp["modified"] = item.stamp.modified;
  stamp["identity"] = item.stamp.identity;
  Ordered out = Ordered::object();
  out["path"] = item.path;
  out["name"] = item.name;
  out["kind"] = item.kind;
  out["size"] = item.size;
  out["modified"] = item.modified;
  out["extension"] = item.extension;
  out["stamp"] = std::move(stamp);
  out["fileCount"] = item.file_count ? Ordered(*item.file_count) : Ordered(nullptr);
  out["summaryLimited"] = item.summary_limited;
  out["sizeUnknown"] = item.size_unknown;
  out["packageConfirmed"] = item.package_confirmed;
  out["project"] = item.project;
  out["summaryReason"] = item.summary_reason ? Ordered(*item.summary_reason) : Ordered(nullptr);
  return out;
}

}  // namespace

std::expected<Item, std::string> item(const std::filesystem::path& path) {
  const auto found = files::status(path);
  if (!found) return std::unexpected(std::string("file_io"));
  return item_metadata(path, *found);
}

std::expected<Item, std::string> item_metadata(const std::filesystem::path& path, const files::Status& status) {
  if (status.kind != files::Kind::regular && status.kind != files::Kind::folder) return std::unexpected(denied());
  const std::string name = path.filename().native();
  // The name is empty for "/" and for a path that ends in a slash. This test stands before
  // folder_kind, so the system is not asked about a folder with a refused name.
  if (name.empty() || !utf8(name) || !metadata_name(name) || ascii_library(name)) return std::unexpected(denied());
  Item out;
  if (status.kind == files::Kind::regular) {
    out.kind = "file";
  } else if (auto kind = folder_kind(path, out); !kind) {
    return std::unexpected(std::move(kind.error()));
  }
  auto modified = milliseconds(status.modified);
  if (!modified) return std::unexpected(std::move(modified.error()));
  auto stamped = stamp_metadata(status);
  if (!stamped) return std::unexpected(std::move(stamped.error()));
  out.path = path.native();
  out.name = name;
  out.modified = *modified;
  out.extension = extension_of(name);
  out.stamp = std::move(*stamped);
  const bool folder = status.kind == files::Kind::folder;
  // project runs only for kind "folder", so a bundle is never examined for being one.
  out.project = out.kind == "folder" && project(path);
  // A folder's 0 is a placeholder, which size_unknown marks as not measured.
  out.size = folder ? 0 : status.size;
  out.size_unknown = folder;
  return out;
}

std::expected<std::string, std::string> listing_json(const Listing& listing) {
  Ordered items = Ordered::array();
  for (const auto& item : listing.items) {
    // dump throws by default on a string that is not UTF-8, so the texts are checked first. One
    // bad item fails the whole listing.
    if (!utf8(item.path) || !utf8(item.name)) return std::unexpected(std::string("file_io"));
    items.push_back(item_json(item));
  }
  Ordered reasons = Ordered::object();
  // The map is sorted, so the reasons come out in order of their code.
  for (const auto& [code, count] : listing.skip_reasons) reasons[code] = count;
  Ordered out = Ordered::object();
  out["items"] = std::move(items);
  out["nextCursor"] = listing.next_cursor ? Ordered(*listing.next_cursor) : Ordered(nullptr);
  out["limited"] = listing.limited;
  out["visited"] = listing.visited;
  out["skipped"] = listing.skipped;
  out["skipReasons"] = std::move(reasons);
  return out.dump();
}

}  // namespace velun_lib::assistant
