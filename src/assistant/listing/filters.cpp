/*
 * Reads the search conditions of a request and tests items against them. read_filters copies the
 * texts, bounds parses the four numeric ones, and matches takes the parsed bounds, so that testing
 * an item parses no number and cannot fail. An empty text means no condition throughout.
 */
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>

#include "assistant/listing/listing.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant::listing {
namespace {

namespace text = velun_platform::text;

// The position links three things: the key here, the field at the same index in read_filters and
// the place in the array form. Index 2, for example, is "minSize", min_size and the third text, so
// reorder them together.
constexpr std::array<const char*, 6> kKeys = {"nameContains",   "extensions",     "minSize",
                                              "maxSize",        "modifiedBefore", "modifiedAfter"};

// Bytes outside A to Z are compared as they are, so an accented capital does not equal its small
// letter.
bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A fixed set, unlike std::isspace, which follows the locale and must not be given a negative
// char.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One piece of the extension list: white space trimmed, then every leading
// dot stripped.
std::string_view piece_of(std::string_view piece) {
  while (!piece.empty() && space(piece.front())) piece.remove_prefix(1);
  while (!piece.empty() && space(piece.back())) piece.remove_suffix(1);
  while (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
  return piece;
}

// For "jpg, .PNG" and "png", the first piece differs and the second is trimmed to "PNG", which
// matches. An empty piece, as after the comma in "jpg,", matches an item without an extension.
bool extension_listed(std::string_view list, std::string_view extension) {
  for (;;) {
    const auto comma = list.find(',');
    // Without a comma, the count is npos and substr takes the rest of the list.
    if (ascii_equal_folded(piece_of(list.substr(0, comma)), extension)) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

// The outer optional says whether the text is valid, the inner one whether there is a bound. "" is
// valid without a bound, "+" is invalid, and "+42" gives 42.
std::optional<std::optional<std::uint64_t>> read_bound(std::string_view value) {
  if (value.empty()) return std::optional<std::uint64_t>{};
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  // Rules out a minus sign, spaces and a second "+". What from_chars can still refuse is a number
  // too large, such as 18446744073709551616.
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return std::optional<std::uint64_t>(number);
}

// A missing key, a short array, a member that is not a string or a value of another type leaves
// the field empty, hence without a condition. Array entries after the sixth are ignored.
Filters read_filters(const nlohmann::json& value) {
  Filters out;
  std::array<std::string*, 6> fields = {&out.name_contains, &out.extensions,      &out.min_size,
                                        &out.max_size,      &out.modified_before, &out.modified_after};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const nlohmann::json* member = nullptr;
    if (value.is_object()) {
      const auto found = value.find(kKeys[i]);
      if (found != value.end()) member = &*found;
    } else if (value.is_array() && i < value.size()) {
      member = &value[i];
    }
    if (member != nullptr && member->is_string()) *fields[i] = member->get<std::string>();
  }
  return out;
}

std::expected<Filters::Bounds, std::string> Filters::bounds() const {
  Bounds out;
  const std::array<std::pair<const std::string*, std::optional<std::uint64_t>*>, 4> order = {{
      {&min_size, &out.min_size},
      {&max_size, &out.max_size},
      {&modified_before, &out.modified_before},
      {&modified_after, &out.modified_after},
  }};
  // Each bound points into out, and the first bad text returns the error in place of a partly
  // filled result.
  for (const auto& [value, bound] : order) {
    auto read = read_bound(*value);
    if (!read) return std::unexpected(std::string("invalid_request"));
    *bound = *read;
  }
  return out;
}

// Every condition set must hold. Size bounds include their own value and time bounds exclude it:
// with both at 1000, a size of 1000 passes min_size, but a time of 1000 fails modified_before.
bool Filters::matches(const Item& item, const Bounds& bounds) const {
  if (!name_contains.empty() &&
      text::lower_case(item.name).find(text::lower_case(name_contains)) == std::string::npos)
    return false;
  if (!extensions.empty() && !extension_listed(extensions, item.extension)) return false;
  // item_metadata gives folders size 0, so a minimum of 1 or more refuses a folder that still has
  // that size.
  if (bounds.min_size && item.size < *bounds.min_size) return false;
  if (bounds.max_size && item.size > *bounds.max_size) return false;
  if (bounds.modified_before && item.modified >= *bounds.modified_before) return false;
  if (bounds.modified_after && item.modified <= *bounds.modified_after) return false;
  return true;
}

}  // namespace velun_lib::assistant::listing
