/*
 * Turns JSON arguments into typed changes and stamps, and builds numbered names for a name that is
 * taken. read_mutation picks a reader by kind and passes it the whole object; that reader refuses
 * foreign members first, then fills a local change field by field. A change is returned only once
 * its required fields were read, so a half-filled one never leaves. The name builder is
 * independent of the JSON part and lets safe_name judge each candidate.
 */
#include "assistant/mutation.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "assistant/confinement.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace {

using Json = nlohmann::json;

// Whether every member of object is one of allowed.
bool only(const Json& object, std::initializer_list<std::string_view> allowed) {
  return std::all_of(object.items().begin(), object.items().end(), [&](const auto& item) {
    return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
  });
}

// A missing key and a wrong type give the same false, and out then keeps its earlier value.
bool text(const Json& object, const char* key, std::string& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

// Takes JSON booleans only; 0, 1 or "true" are refused, not converted.
bool flag(const Json& object, const char* key, bool& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return false;
  out = found->get<bool>();
  return true;
}

// An empty array is accepted. On a non-string element out is left partly filled, so callers must
// drop it when this returns false.
bool texts(const Json& object, const char* key, std::vector<std::string>& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return false;
  out.clear();
  for (const auto& item : *found) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

std::optional<Mutation> upload_project(const Json& v) {
  Mutation::UploadProject change;
  // "kind" has to be among the allowed members because the reader receives the same object that
  // read_mutation dispatched on.
  if (!only(v, {"kind", "path"}) || !text(v, "path", change.path)) return std::nullopt;
  return Mutation{change};
}

std::optional<Mutation> tags(const Json& v) {
  Mutation::Tags change;
  if (!only(v, {"kind", "path", "before", "after"}) || !text(v, "path", change.path) ||
      !texts(v, "before", change.before) || !texts(v, "after", change.after))
    return std::nullopt;
  return Mutation{change};
}

std::optional<Mutation> move(const Json& v) {
  Mutation::Move change;
  if (!only(v, {"kind", "path", "destination"}) || !text(v, "path", change.path) ||
      !text(v, "destination", change.destination))
    return std::nullopt;
  return Mutation{change};
}

std::optional<Mutation> rename(const Json& v) {
  Mutation::Rename change;
  if (!only(v, {"kind", "path", "name", "change_extension"}) || !text(v, "path", change.path) ||
      !text(v, "name", change.name))
    return std::nullopt;
  // Absence keeps the default, but a member that is present must be a boolean: an explicit null
  // refuses the whole change.
  if (v.contains("change_extension") && !flag(v, "change_extension", change.change_extension)) return std::nullopt;
  return Mutation{change};
}

std::optional<Mutation> create(const Json& v) {
  Mutation::Create change;
  if (!only(v, {"kind", "parent", "name"}) || !text(v, "parent", change.parent) || !text(v, "name", change.name))
    return std::nullopt;
  return Mutation{change};
}

std::optional<Mutation> trash(const Json& v) {
  Mutation::Trash change;
  // Both flags must be present, but false is accepted: this only carries their values and does not
  // act on them.
  if (!only(v, {"kind", "path", "verified", "second_confirmation"}) || !text(v, "path", change.path) ||
      !flag(v, "verified", change.verified) || !flag(v, "second_confirmation", change.second_confirmation))
    return std::nullopt;
  return Mutation{change};
}

// Drops the last whole UTF-8 character (a lone byte when the text ends in a
// broken sequence).
void drop_last_character(std::string& text) {
  // Steps back over continuation bytes to the character's lead byte. For "a" followed by C3 A9,
  // end goes from 3 to 2 and the text is cut to 1 byte, "a". The text must not be empty, which the
  // caller's loop ensures.
  std::size_t end = text.size();
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
  if (end == 0) end = text.size();  // only continuation bytes: drop one
  text.resize(end - 1);
}

}  // namespace

std::optional<Mutation> read_mutation(const Json& value) {
  std::string kind;
  if (!value.is_object() || !text(value, "kind", kind)) return std::nullopt;
  if (kind == "upload_project") return upload_project(value);
  if (kind == "tags") return tags(value);
  if (kind == "move") return move(value);
  if (kind == "rename") return rename(value);
  if (kind == "create") return create(value);
  if (kind == "trash") return trash(value);
  return std::nullopt;
}

std::optional<Stamp> read_stamp(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Stamp stamp;
  const auto size = value.find("size");
  // The parser stores non-negative integers as unsigned, so -1 and 1.0 are refused. A value built
  // in code from a signed int counts as signed and is refused too, even when positive.
  if (size == value.end() || !size->is_number_unsigned()) return std::nullopt;
  stamp.size = size->get<std::uint64_t>();
  if (!text(value, "modified", stamp.modified) || !text(value, "identity", stamp.identity)) return std::nullopt;
  return stamp;
}

// The outer optional tells whether the argument was readable, the inner one whether it held a
// stamp; callers must test the outer one first.
std::optional<std::optional<Stamp>> read_expected(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<Stamp>();
  auto stamp = read_stamp(*value);
  if (!stamp) return std::nullopt;
  return std::optional<Stamp>(std::move(*stamp));
}

std::expected<std::string, std::string> bounded_conflict_name(std::string_view name, std::uint64_t n) {
  std::string suffix;
  // Only the last dot counts: "report.tar.gz" with n = 2 becomes "report.tar (2).gz". A leading
  // dot starts no extension, so ".profile" becomes ".profile (2)".
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    const std::string_view extension = name.substr(dot + 1);
    // An extension that is not valid UTF-8 leaves the suffix empty and stays part of the stem.
    if (velun_platform::text::valid_utf8(extension)) suffix = "." + std::string(extension);
  }
  std::string stem(name.substr(0, name.size() - suffix.size()));
  const std::string number = " (" + std::to_string(n) + ")";
  // Only the stem shrinks; number and suffix stay whole. Each round removes at least one byte, so
  // the loop ends, and an empty name goes straight to "invalid_name".
  while (!stem.empty()) {
    std::string candidate = stem + number + suffix;
    if (safe_name(candidate)) return candidate;
    drop_last_character(stem);
  }
  return std::unexpected(std::string("invalid_name"));
}

}  // namespace velun_lib::assistant
