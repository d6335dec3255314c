#include "bridge_protocol.hpp"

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

}  // namespace

std::optional<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      int hi = hex_value(path[i + 1]);
      int lo = hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A command key is one path segment of printable text.
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    key.push_back(c);
  }
  if (key.empty()) return std::nullopt;
  return key;
}

bool on_origin(std::string_view page_uri, std::string_view origin) {
  if (origin.empty() || !page_uri.starts_with(origin)) return false;
  std::string_view rest = page_uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_local_call(std::string_view page_uri, std::optional<std::string_view> origin_header,
                   std::string_view asset_origin) {
  if (!on_origin(page_uri, asset_origin)) return false;
  return !origin_header || *origin_header == asset_origin;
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
