#include "transfer/source.hpp"

#include <nlohmann/json.hpp>

namespace velun_lib::transfer {

std::expected<UploadSource, std::string> UploadSource::from_json(const nlohmann::json& value) {
  const nlohmann::json* path = nullptr;
  const nlohmann::json* identity = nullptr;
  if (value.is_object()) {
    const auto found_path = value.find("path");
    const auto found_identity = value.find("identity");
    if (found_path == value.end()) return std::unexpected(std::string("missing field `path`"));
    if (found_identity == value.end()) return std::unexpected(std::string("missing field `identity`"));
    path = &*found_path;
    identity = &*found_identity;
  } else if (value.is_array() && value.size() == 2) {
    path = &value[0];
    identity = &value[1];
  } else if (value.is_array()) {
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected struct UploadSource with 2 elements");
  } else {
    return std::unexpected(std::string("invalid type: expected struct UploadSource"));
  }
  if (!path->is_string()) return std::unexpected(std::string("invalid type: expected a string"));
  auto read = upload_source::SourceIdentity::from_json(*identity);
  if (!read) return std::unexpected(std::move(read.error()));
  return UploadSource{path->get<std::string>(), std::move(*read)};
}

}  // namespace velun_lib::transfer
