/*
 * Converts tag lists between vectors of strings and the property list kept in an extended
 * attribute. Reading asks for the size, reads the value into a buffer of that size and passes it
 * to tags_from, which parses it; writing builds an array and stores its binary form. Both
 * directions go through validate_tags, on reading after the parse and on writing before anything
 * is built. Nothing is kept between calls, and failures are returned as short code strings.
 */
#include "assistant/tags.hpp"

#include <plist/plist.h>

#include <memory>
#include <string_view>

#include "velun_platform/attributes.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::assistant {
namespace {

constexpr std::size_t kMostTags = 128;
// Counts bytes of the name alone, so a tag with a colour may be two bytes longer.
constexpr std::size_t kLongestName = 1024;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// Freeing the root frees its items too, so nodes taken from an array are borrowed and must not be
// freed or outlive it.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Works on decoded characters: U+0085 is stored as the bytes C2 85, which a test of single bytes
// could not tell from part of another character.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kLongestName) return false;
  while (!name.empty()) {
    const auto character = velun_platform::text::first_character(name);
    if (!character.value || control(*character.value)) return false;
    name.remove_prefix(character.length);
  }
  return true;
}

bool valid_tag(std::string_view tag) {
  // Splits at the first line feed: "Red\n6" is the name "Red" with colour 6. "Red\n" has no digit
  // and "A\nB\n1" leaves "B\n1" as the colour, so both are refused.
  const auto feed = tag.find('\n');
  if (feed == std::string_view::npos) return valid_name(tag);
  const std::string_view colour = tag.substr(feed + 1);
  return valid_name(tag.substr(0, feed)) && colour.size() == 1 && colour[0] >= '0' && colour[0] <= '7';
}

}  // namespace

std::expected<std::vector<std::string>, std::string> tags_from(std::span<const std::uint8_t> bytes) {
  // Checked first, which also keeps the narrowing of the size to 32 bits below from losing
  // anything.
  if (bytes.size() > kTagAttributeLimit) return fail("assistant_limit");
  if (bytes.empty()) return std::vector<std::string>{};
  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &parsed);
  const Plist root(parsed);
  if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) return fail("file_io");
  std::vector<std::string> tags;
  const std::uint32_t count = plist_array_get_size(root.get());
  for (std::uint32_t i = 0; i < count; ++i) {
    const plist_t item = plist_array_get_item(root.get(), i);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return fail("file_io");
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (text == nullptr) return fail("file_io");
    // Copies the text while the root still owns it.
    tags.emplace_back(text, static_cast<std::size_t>(length));
  }
  if (auto valid = validate_tags(tags); !valid) return std::unexpected(valid.error());
  return tags;
}

std::expected<void, std::string> validate_tags(const std::vector<std::string>& tags) {
  if (tags.size() > kMostTags) return fail("invalid_request");
  for (const auto& tag : tags)
    if (!valid_tag(tag)) return fail("invalid_request");
  return {};
}

std::expected<std::vector<std::string>, std::string> read_tags(const velun_platform::files::Fd& item) {
  const auto size = velun_platform::attributes::size(item, kTagAttribute);
  if (!size) return fail("file_io");
  if (!*size || **size == 0) return std::vector<std::string>{};
  if (**size > kTagAttributeLimit) return fail("assistant_limit");
  std::vector<std::uint8_t> bytes(**size, 0);
  const auto read = velun_platform::attributes::read(item, kTagAttribute, bytes);
  // Another length, or a value that grew past the buffer, means it changed
  // between the two reads.
  if (!read || *read != bytes.size()) return fail("assistant_file_changed");
  return tags_from(bytes);
}

std::expected<void, std::string> write_tags(const velun_platform::files::Fd& item,
                                            const std::vector<std::string>& tags) {
  if (auto valid = validate_tags(tags); !valid) return valid;
  const Plist array(plist_new_array());
  // The array takes over each new string node. Passing a C string loses nothing, because
  // validate_tags has refused a zero byte as a control character.
  for (const auto& tag : tags) plist_array_append_item(array.get(), plist_new_string(tag.c_str()));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(array.get(), &bytes, &length);
  if (bytes == nullptr) return fail("file_io");
  const std::unique_ptr<char, void (*)(char*)> owned(bytes, plist_to_bin_free);
  const auto written = velun_platform::attributes::write(
      item, kTagAttribute, std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
  if (!written) return fail("file_io");
  return {};
}

}  // namespace velun_lib::assistant
