#include "version_content/version_content.hpp"

#include <nlohmann/json.hpp>
#include <memory>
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

// The staged file's identity and hash; a staged file that fails them is
// removed ("temp_remove_failed" when that fails too).
std::expected<VersionSource, std::string> fingerprinted_or_removed(const std::string& path, std::stop_token token) {
  auto source = fingerprinted(path, std::move(token));
  if (source) return source;
  if (auto removed = files::remove_file(std::filesystem::path(path));
      !removed && removed.error().kind != files::Error::Kind::not_found) {
    return std::unexpected("temp_remove_failed");
  }
  return std::unexpected(source.error());
}

}  // namespace

std::string VersionSource::to_json() const {
  nlohmann::ordered_json out;
  out["path"] = path;
  out["identity"] = nlohmann::ordered_json::parse(identity.to_json_text());
  out["sha256"] = sha256;
  return out.dump();
}

void prepare_in(velun_shell::Runtime& runtime, transfer::FetchSettings settings, std::filesystem::path staging,
                transfer::DownloadProtection protection, const transfer::Decryption* decryption,
                std::string transfer_id, std::string url, std::stop_token token,
                download_storage::DownloadStorage& storage, transfer::Completion<VersionSource> done) {
  auto fingerprint_on_pool = [&runtime, token, done = std::move(done)](std::expected<std::string, std::string> staged) {
    if (!staged) return done(std::unexpected(std::move(staged.error())));
    runtime.spawn_blocking([path = std::move(*staged), token] { return fingerprinted_or_removed(path, token); },
                           [done](auto source) { done(transfer::pool_result<VersionSource>(std::move(source))); });
  };
  transfer::download_into_async(runtime, std::move(settings), std::move(protection), decryption, std::move(staging),
                                std::move(transfer_id), std::move(url), fresh_name(), token, true, storage,
                                std::move(fingerprint_on_pool));
}

void prepare_version_source(const transfer::DownloadServices& services, transfer::DownloadFileRequest request,
                            transfer::Completion<VersionSource> done) {
  auto shared = std::make_shared<const transfer::DownloadFileRequest>(std::move(request));
  auto staging = std::make_shared<std::filesystem::path>();
  auto staged = std::make_shared<std::optional<VersionSource>>();
  const auto ready = [&app = services.app, staging]() -> std::expected<void, std::string> {
    auto cache = app.cache_dir();
    if (!cache) return std::unexpected(std::string("file_io"));
    auto folder = directory(*cache);
    if (!folder) return std::unexpected(std::move(folder.error()));
    *staging = std::move(*folder);
    return {};
  };
  const auto body = [&runtime = services.app.runtime(), &storage = services.storage, shared, staging, staged](
                        const transfer::FetchSettings& settings, const transfer::DownloadProtection& protection,
                        const transfer::Decryption* decryption, std::stop_token token,
                        transfer::Completion<void> fetched) {
    prepare_in(runtime, settings, *staging, protection, decryption, shared->transfer_id, shared->url, token, storage,
               [staged, fetched = std::move(fetched)](std::expected<VersionSource, std::string> source) {
                 if (!source) return fetched(std::unexpected(std::move(source.error())));
                 *staged = std::move(*source);
                 fetched({});
               });
  };
  transfer::run_download_step(services, shared, ready, body,
                              [staged, done = std::move(done)](std::expected<void, std::string> outcome) {
                                if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                                done(std::move(**staged));
                              });
}

}  // namespace velun_lib::version_content
