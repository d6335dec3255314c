#include "version_content/version_content.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "velun_platform/files.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::version_content {
namespace {

namespace files = velun_platform::files;

std::expected<VersionSource, std::string> fingerprinted(const std::string& path, std::stop_token token) {
  auto file = upload_source::open_pinned(path);
  if (!file) return std::unexpected(file.error());
  if (!files::set_permissions(*file, 0600)) return std::unexpected("file_io");
  const auto status = files::status(*file);
  if (!status) return std::unexpected("file_io");
  auto identity = upload_source::SourceIdentity::from_metadata(*status);
  if (!identity) return std::unexpected(identity.error());
  auto sha256 = upload_source::fingerprint(path, std::move(*file), *identity, std::move(token));
  if (!sha256) return std::unexpected(sha256.error());
  return VersionSource{path, std::move(*identity), std::move(*sha256)};
}

}  // namespace

std::string VersionSource::to_json() const {
  nlohmann::ordered_json out;
  out["path"] = path;
  out["identity"] = nlohmann::ordered_json::parse(identity.to_json_text());
  out["sha256"] = sha256;
  return out.dump();
}

std::expected<VersionSource, std::string> prepare_in(const transfer::FetchSettings& settings,
                                                     const std::filesystem::path& staging,
                                                     const transfer::DownloadProtection& protection,
                                                     const transfer::Decryption* decryption,
                                                     const std::string& transfer_id, const std::string& url,
                                                     std::stop_token token, download_storage::DownloadStorage& storage) {
  const std::string name = fresh_name();
  auto staged = transfer::download_into(settings, protection, decryption, staging, transfer_id, url, name, token, true,
                                        storage);
  if (!staged) return std::unexpected(staged.error());
  auto source = fingerprinted(*staged, token);
  if (source) return source;
  if (auto removed = files::remove_file(std::filesystem::path(*staged));
      !removed && removed.error().kind != files::Error::Kind::not_found) {
    return std::unexpected("temp_remove_failed");
  }
  return std::unexpected(source.error());
}

std::expected<VersionSource, std::string> prepare_version_source(const transfer::DownloadServices& services,
                                                                 const transfer::DownloadFileRequest& request) {
  std::filesystem::path staging;
  const auto ready = [&]() -> std::expected<void, std::string> {
    auto cache = services.app.cache_dir();
    if (!cache) return std::unexpected(std::string("file_io"));
    auto folder = directory(*cache);
    if (!folder) return std::unexpected(std::move(folder.error()));
    staging = std::move(*folder);
    return {};
  };
  std::optional<VersionSource> staged;
  auto done = transfer::run_download_step(
      services, request, ready,
      [&](const transfer::FetchSettings& settings, const transfer::DownloadProtection& protection,
          const transfer::Decryption* decryption, std::stop_token token) -> std::expected<void, std::string> {
        auto source = prepare_in(settings, staging, protection, decryption, request.transfer_id, request.url, token,
                                 services.storage);
        if (!source) return std::unexpected(std::move(source.error()));
        staged = std::move(*source);
        return {};
      });
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*staged);
}

}  // namespace velun_lib::version_content
