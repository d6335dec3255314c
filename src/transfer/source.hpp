#pragma once
// The local source of an upload step as the page names it.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "upload_source/upload_source.hpp"

namespace velun_lib::transfer {

// A source of an upload step: the path and the identity it was prepared with.
struct UploadSource {
  std::string path;
  upload_source::SourceIdentity identity;

  // From {"path", "identity"} (other keys ignored) or [path, identity].
  static std::expected<UploadSource, std::string> from_json(const nlohmann::json& value);
};

}  // namespace velun_lib::transfer
