#pragma once
// The download_file command: checks, key unwrapping and registration around
// one download into the Downloads folder (or a sub-folder of it).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velun_shell {
class AppHandle;
}
namespace velun_lib::assistant {
class Assistant;
}
namespace velun_lib::crypto {
class KeyManager;
}
namespace velun_lib::download_storage {
class DownloadStorage;
}
namespace velun_lib::file_drag {
class Refreshes;
}

namespace velun_lib::version_content {
struct VersionSource;
}

namespace velun_lib::transfer {

class Transfers;
struct DownloadNetwork;

struct DownloadFileRequest {
  std::string transfer_id;
  std::string url;
  // destination
  std::string user_id;  // protection
  std::string file_id;
  std::string file_name;
  std::uint64_t expected_size = 0;
  std::optional<std::vector<std::string>> relative_directory;
  // encryption
  struct Encryption {
    std::string user_id;
    std::string content_id;
    std::string wrapped_key;
  };
  std::optional<Encryption> encryption;
  std::optional<std::string> assistant_directory;
  std::optional<std::string> activity_id;

  // From the command's checked arguments (objects or their array forms).
  static DownloadFileRequest from_json(const std::string& transfer_id, const std::string& url,
                                       const nlohmann::json& destination, const nlohmann::json& encryption,
                                       std::optional<std::string> assistant_directory,
                                       std::optional<std::string> activity_id);
};

struct DownloadServices {
  velun_shell::AppHandle& app;
  Transfers& transfers;
  download_storage::DownloadStorage& storage;
  assistant::Assistant& assistant;
  crypto::KeyManager& keys;
  file_drag::Refreshes& refreshes;
  const DownloadNetwork* network = nullptr;  // tests only: the local stand-in's trust
};

// The published file's path, or an error code.
std::expected<std::string, std::string> download_file(const DownloadServices& services,
                                                      const DownloadFileRequest& request);

// One cloud version staged under a fresh "<uuid>.velun-version" name in the
// cache's version-content folder, with its identity and SHA-256. The request
// carries no destination folder: fileName and relativeDirectory are unused.
std::expected<version_content::VersionSource, std::string> prepare_version_source(
    const DownloadServices& services, const DownloadFileRequest& request);

}  // namespace velun_lib::transfer
