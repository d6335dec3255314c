#include "version_content/source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "uuid/uuid.hpp"

namespace velun_lib::version_content {
namespace {

std::expected<VersionSource, std::string> fingerprinted(const std::string& path, std::stop_token token) {
  auto file = upload_source::open_pinned(path);
  if (!file) return std::unexpected(file.error());
  struct stat status {};
  if (::fchmod(file->get(), 0600) != 0 || ::fstat(file->get(), &status) != 0) return std::unexpected("file_io");
  auto identity = upload_source::SourceIdentity::from_metadata(status);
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
  const std::string name = uuid::to_string(uuid::random_v4()) + ".velun-version";
  auto staged = transfer::download_into(settings, protection, decryption, staging, transfer_id, url, name, token, true,
                                        storage);
  if (!staged) return std::unexpected(staged.error());
  auto source = fingerprinted(*staged, token);
  if (source) return source;
  if (::unlink(staged->c_str()) != 0 && errno != ENOENT) return std::unexpected("temp_remove_failed");
  return std::unexpected(source.error());
}

}  // namespace velun_lib::version_content
