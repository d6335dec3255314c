// The JSON forms of sources, log records and the policy file.
#include <nlohmann/json.hpp>

#include "assistant/content/content.hpp"
#include "assistant/content/line_form.hpp"

namespace velun_lib::assistant::content {
namespace {

using Ordered = nlohmann::ordered_json;
using nlohmann::json;

const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool unsigned_number(const json* value, std::uint64_t& out) {
  if (value == nullptr || !value->is_number_unsigned()) return false;
  out = value->get<std::uint64_t>();
  return true;
}

// Absent and null: no identity; anything malformed: false.
bool read_identity(const json* value, std::optional<Identity>& out) {
  out.reset();
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_object()) return false;
  Identity identity;
  if (!unsigned_number(member(*value, "dev"), identity.dev) || !unsigned_number(member(*value, "ino"), identity.ino))
    return false;
  const json* persistent = member(*value, "persistent");
  if (persistent == nullptr || !persistent->is_boolean()) return false;
  identity.persistent = persistent->get<bool>();
  if (const json* volume = member(*value, "volume"); volume != nullptr && !volume->is_null()) {
    if (!volume->is_array() || volume->size() != 16) return false;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint64_t byte = 0;
      if (!unsigned_number(&(*volume)[i], byte) || byte > 255) return false;
      bytes[i] = static_cast<std::uint8_t>(byte);
    }
    identity.volume = bytes;
  }
  out = identity;
  return true;
}

std::optional<Source> read_source(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const json* path = member(value, "path");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  Source source;
  source.path = path->get<std::string>();
  if (const json* privacy = member(value, "privacy"); privacy != nullptr && !privacy->is_null()) {
    if (!privacy->is_string()) return std::nullopt;
    source.privacy = parse_privacy(privacy->get_ref<const std::string&>());
    if (!source.privacy) return std::nullopt;
  }
  if (!read_identity(member(value, "identity"), source.identity)) return std::nullopt;
  if (!read_identity(member(value, "parent_identity"), source.parent_identity)) return std::nullopt;
  return source;
}

// Serialises; a text that is not UTF-8 cannot be written ("file_io").
std::expected<std::string, std::string> dump(const Ordered& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return std::unexpected(std::string("file_io"));
  }
}

}  // namespace

bool operator==(const Source& a, const Source& b) {
  // Equal texts are the common case; only differing texts need a path's
  // comparison.
  const bool same_path = a.path == b.path || fs::path(a.path) == fs::path(b.path);
  return same_path && a.privacy == b.privacy && a.identity == b.identity && a.parent_identity == b.parent_identity;
}

std::string_view privacy_text(Privacy privacy) {
  switch (privacy) {
    case Privacy::standard:
      return "standard";
    case Privacy::private_:
      return "private";
    case Privacy::vault:
      return "vault";
  }
  return "standard";
}

std::optional<Privacy> parse_privacy(std::string_view text) {
  if (text == "standard") return Privacy::standard;
  if (text == "private") return Privacy::private_;
  if (text == "vault") return Privacy::vault;
  return std::nullopt;
}

std::expected<std::string, std::string> serialise_policy_file(const Policy& policy) {
  Ordered roots = Ordered::array();
  for (const auto& consent : policy.consents) {
    Ordered entry = Ordered::object();
    entry["path"] = consent.path;
    entry["identity"] = consent.identity;
    roots.push_back(std::move(entry));
  }
  Ordered file = Ordered::object();
  file["roots"] = std::move(roots);
  file["sources_version"] = 1;
  return dump(file);
}

std::optional<Policy> parse_policy_file(std::string_view text) {
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json* roots = member(value, "roots");
  if (roots == nullptr || !roots->is_array()) return std::nullopt;
  Policy policy;
  for (const auto& entry : *roots) {
    if (!entry.is_object()) return std::nullopt;
    const json* path = member(entry, "path");
    const json* identity = member(entry, "identity");
    if (path == nullptr || !path->is_string() || identity == nullptr || !identity->is_string()) return std::nullopt;
    policy.consents.push_back({path->get<std::string>(), identity->get<std::string>()});
  }
  if (const json* sources = member(value, "sources"); sources != nullptr && !sources->is_null()) {
    if (!sources->is_object()) return std::nullopt;
    for (const auto& [file_id, list] : sources->items()) {
      if (!list.is_array()) return std::nullopt;
      auto& into = policy.sources[file_id];
      for (const auto& item : list) {
        auto source = read_source(item);
        if (!source) return std::nullopt;
        into.push_back(std::move(*source));
      }
    }
  }
  return policy;
}

namespace source_log {

std::expected<std::string, std::string> line(const Record& record) {
  std::string out;
  if (!line_form::append_line(out, record.file_id, record.slot, record.source))
    return std::unexpected(std::string("file_io"));
  return out;
}

bool declares_log(std::string_view text) {
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  const json* version = member(value, "sources_version");
  return version != nullptr && version->is_number_integer() && version->get<std::int64_t>() == 1;
}

std::optional<Record> parse_line(std::string_view text) {
  // Lines as this program writes them are read without a JSON document;
  // the general reader below takes (or refuses) everything else.
  if (auto written = line_form::read_written_form(text)) return written;
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const json* file_id = member(value, "file_id");
  const json* source = member(value, "source");
  Record record;
  if (file_id == nullptr || !file_id->is_string() || !unsigned_number(member(value, "slot"), record.slot) ||
      source == nullptr || source->is_null())
    return std::nullopt;
  record.file_id = file_id->get<std::string>();
  auto read = read_source(*source);
  if (!read) return std::nullopt;
  record.source = std::move(*read);
  return record;
}

}  // namespace source_log

}  // namespace velun_lib::assistant::content
