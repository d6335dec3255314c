/*
 * Finds a name for this computer and fits it to the length limits. device_name asks for the pretty
 * host name and runs the host name tool only when that is missing or blank; normalize_device_name
 * then chooses, trims, cuts and trims again. Both trimming and cutting walk the text through
 * characters and use its byte offsets, so neither splits a character.
 */
#include "device/device.hpp"

#include <algorithm>
#include <string_view>

#include "velun_platform/host_name.hpp"
#include "velun_platform/process.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::device {
namespace {

constexpr std::size_t max_characters = 100;
constexpr std::size_t max_utf16_units = 100;

// Unicode's White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

struct Character {
  char32_t value;
  std::size_t offset;  // of its first byte
  std::size_t length;  // in bytes
};

// The characters of a text; a byte that begins none counts as one
// character of its own, which is never white space.
std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto next = velun_platform::text::first_character(text.substr(offset));
    // At least one byte is taken each time, so the loop moves on even when no character could be
    // read.
    const std::size_t length = std::max<std::size_t>(next.length, 1);
    out.push_back({next.value.value_or(0xFFFD), offset, length});
    offset += length;
  }
  return out;
}

std::string trimmed(std::string_view text) {
  const auto list = characters(text);
  const auto first = std::find_if(list.begin(), list.end(), [](const Character& c) { return !white_space(c.value); });
  if (first == list.end()) return {};
  const auto last = std::find_if(list.rbegin(), list.rend(), [](const Character& c) { return !white_space(c.value); });
  // For " Vel " the first kept character is at offset 1 and the last at offset 3 with length 1, so
  // 3 + 1 - 1 = 3 bytes are taken.
  return std::string(text.substr(first->offset, last->offset + last->length - first->offset));
}

std::string cut(std::string_view text) {
  std::size_t count = 0;
  std::size_t units = 0;
  std::size_t end = 0;
  for (const auto& c : characters(text)) {
    // A character above 0xFFFF takes a surrogate pair. After 99 letters an emoji would bring the
    // units to 101, so the cut ends after the letters.
    const std::size_t width = c.value > 0xFFFF ? 2 : 1;
    if (count + 1 > max_characters || units + width > max_utf16_units) break;
    ++count;
    units += width;
    end = c.offset + c.length;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

std::optional<std::string> command_output(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit) {
  auto ran = velun_platform::process::run(program, arguments, limit);
  if (!ran || !ran->exited || ran->status != 0) return std::nullopt;
  if (!velun_platform::text::valid_utf8(ran->standard_output)) return std::nullopt;
  return std::move(ran->standard_output);
}

std::string normalize_device_name(const std::optional<std::string>& computer_name,
                                  const std::optional<std::string>& host_name) {
  std::string name;
  if (computer_name) name = trimmed(*computer_name);
  if (name.empty() && host_name) name = trimmed(*host_name);
  if (name.empty()) return "Computer";
  // The cut can leave white space at the end, for instance when the 100th character is a space.
  // The name begins with a visible character by now, so the result is not empty.
  return trimmed(cut(name));
}

std::string device_name() {
  auto computer = velun_platform::host_name::pretty();
  std::optional<std::string> host;
  // The line break that ends the tool's output is taken off by the trimming in
  // normalize_device_name.
  if (!computer || trimmed(*computer).empty()) host = command_output("/bin/hostname", {});
  return normalize_device_name(computer, host);
}

namespace commands {

std::string device_name() { return device::device_name(); }

}  // namespace commands

}  // namespace velun_lib::device
