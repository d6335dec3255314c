#include "bridge/protocol.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <nlohmann/json.hpp>

namespace velun_shell::detail {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of a well-formed escape at text[i] ("%41"), or nothing.
std::optional<unsigned char> escaped_byte(std::string_view text, std::size_t i) {
  if (text[i] != '%' || i + 2 >= text.size()) return std::nullopt;
  const int high = hex_value(text[i + 1]);
  const int low = hex_value(text[i + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

bool in_command_alphabet(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':' || c == '|';
}

}  // namespace

std::optional<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string key;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(path[i]);
    if (byte == '%') {
      auto decoded = escaped_byte(path, i);
      if (!decoded) return std::nullopt;
      byte = *decoded;
      i += 2;
    }
    if (!in_command_alphabet(byte) || key.size() == kMaxCommandKey) return std::nullopt;
    key.push_back(static_cast<char>(byte));
  }
  if (key.empty()) return std::nullopt;
  return key;
}

std::string displayed_key(std::string_view path) {
  constexpr std::size_t kShown = 256;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string bytes;  // escapes decoded where well formed; enough to show kShown bytes
  std::size_t i = 0;
  for (; i < path.size() && bytes.size() <= kShown; ++i) {
    const auto decoded = escaped_byte(path, i);
    bytes.push_back(decoded ? static_cast<char>(*decoded) : path[i]);
    if (decoded) i += 2;
  }
  std::string shown;
  const char* at = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  while (at < end && shown.size() < kShown) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      shown += kReplacement;
      ++at;
      continue;
    }
    const char* next = g_utf8_next_char(at);
    if (g_unichar_iscntrl(c)) shown += kReplacement;
    else shown.append(at, next);
    at = next;
  }
  if (at < end || i < path.size()) shown += "\xE2\x80\xA6";  // the rest is left out: …
  return shown;
}

bool nesting_within(std::string_view json_text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json_text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

bool on_origin(std::string_view page_uri, std::string_view origin) {
  if (origin.empty() || !page_uri.starts_with(origin)) return false;
  std::string_view rest = page_uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_local_call(std::string_view page_uri, std::optional<std::string_view> origin_header,
                   std::string_view asset_origin) {
  if (!on_origin(page_uri, asset_origin)) return false;
  return origin_header && *origin_header == asset_origin;
}

std::string not_allowed_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

std::string not_found_text(std::string_view key) { return "Command " + std::string(key) + " not found"; }

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::uint64_t> channel_id_from_text(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return id;
}

void BatchWriter::open_entry() {
  if (count_++ > 0) text_.push_back(',');
}

void BatchWriter::channel_json(std::uint64_t channel, std::string_view json) {
  open_entry();
  text_ += "[\"c\",";
  text_ += std::to_string(channel);
  text_.push_back(',');
  text_ += json;
  text_.push_back(']');
}

void BatchWriter::channel_bytes(std::uint64_t channel, std::uint64_t blob) {
  open_entry();
  text_ += "[\"b\",";
  text_ += std::to_string(channel);
  text_.push_back(',');
  text_ += std::to_string(blob);
  text_.push_back(']');
}

void BatchWriter::event(std::string_view name, const std::vector<std::uint64_t>& listeners,
                        std::string_view payload) {
  open_entry();
  text_ += "[\"e\",";
  text_ += nlohmann::json(name).dump();
  text_ += ",[";
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    if (i > 0) text_.push_back(',');
    text_ += std::to_string(listeners[i]);
  }
  text_ += "],";
  text_ += payload;
  text_.push_back(']');
}

std::string BatchWriter::finish() {
  text_.push_back(']');
  count_ = 0;
  return std::exchange(text_, "[");
}

}  // namespace velun_shell::detail
