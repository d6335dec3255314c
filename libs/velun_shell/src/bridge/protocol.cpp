#include "bridge/protocol.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <nlohmann/json.hpp>

namespace velun_shell::detail {

std::optional<std::string> command_from_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  // A command key is one path segment of printable text; "/" may not hide
  // behind an escape either.
  char* decoded = g_uri_unescape_segment(path.data(), path.data() + path.size(), "/");
  if (!decoded) return std::nullopt;
  std::string key(decoded);
  g_free(decoded);
  bool printable = std::ranges::none_of(key, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (key.empty() || key.find('/') != std::string::npos || !printable) return std::nullopt;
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
