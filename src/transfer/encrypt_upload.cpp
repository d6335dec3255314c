#include "transfer/encrypt_upload.hpp"

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <nlohmann/json.hpp>

#include "crypto/crypto.hpp"
#include "owned_folder/owned_folder.hpp"
#include "transfer/scan.hpp"
#include "transfer/uploads.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_crypto/stream_io.hpp"
#include "velun_crypto/wrapping.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {
namespace {

namespace fs = std::filesystem;
namespace files = velun_platform::files;

constexpr const char* folder_name = "uploads";
// Discarding takes a temporary's name in any form the UUID parser takes; the
// sweep only the form this program writes.
constexpr owned_folder::Naming naming(".velun-enc");
constexpr auto stale_after = std::chrono::seconds(86'400);

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

void warn_skipped() { std::fputs("[WARN] Pominięto wpis podczas sprzątania plików tymczasowych.\n", stderr); }

// The canonical uploads folder, open; "file_io" for every failure.
std::expected<owned_folder::Folder, std::string> uploads_folder(const fs::path& cache_dir) {
  auto folder = owned_folder::make(cache_dir, folder_name);
  if (!folder) return fail("file_io");
  return std::move(*folder);
}

// Removes a temporary of the attempt; already gone is no error.
std::expected<void, std::string> remove_temporary(const owned_folder::Folder& folder, const std::string& name) {
  if (auto removed = files::remove_file(files::Place::in(folder.fd, name));
      !removed && removed.error().kind != files::Error::Kind::not_found) {
    return fail("temp_remove_failed");
  }
  return {};
}

// The path still names the identity's file and the open file still is it.
std::expected<void, std::string> still_same(const upload_source::SourceIdentity& identity, const fs::path& path,
                                            const files::Fd& file) {
  if (auto same = identity.verify(path); !same) return same;
  const auto status = files::status(file);
  if (!status) return fail("file_io");
  return identity.verify_metadata(*status);
}

// The file's data and its name in the folder on stable storage.
bool full_sync(const files::Fd& file, const owned_folder::Folder& folder) {
  return files::sync(file) && files::sync(folder.fd);
}

// The source the page chose, opened as a source (a pipe in its place cannot
// hold the open). A link in its place means it is no longer the file the
// page saw.
std::expected<files::Fd, std::string> open_source(const fs::path& path) { return upload_source::open_regular(path); }

// Passes the writes on and tells the test observer how far they got.
class ObservedSink final : public velun_crypto::stream::Sink {
 public:
  ObservedSink(CryptoWriter& inner, const WriteObserver& observer) : inner_(inner), observer_(observer) {}
  std::expected<void, velun_crypto::error::IoError> write_all(std::span<const std::uint8_t> bytes) override {
    auto written = inner_.write_all(bytes);
    if (written && observer_) observer_(inner_.written());
    return written;
  }

 private:
  CryptoWriter& inner_;
  const WriteObserver& observer_;
};

}  // namespace

std::string EncryptedUpload::to_json() const {
  nlohmann::ordered_json value;
  value["tempPath"] = temp_path;
  value["size"] = size;
  value["wrappedKey"] = wrapped_key;
  return value.dump();
}

std::expected<fs::path, std::string> uploads_directory(const fs::path& cache_dir) {
  auto folder = uploads_folder(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  return std::move(folder->path);
}

std::expected<EncryptedUpload, std::string> encrypt_to(const fs::path& cache_dir, const fs::path& path,
                                                       std::string_view content_id,
                                                       const velun_crypto::keys::MasterKey& master,
                                                       std::stop_token token, Reporter reporter,
                                                       const SourceConsumed& consumed,
                                                       const WriteObserver& after_write) {
  // An assistant's file is read only through the handle its confinement opened.
  files::Fd source;
  if (reporter.file) {
    source = std::move(*reporter.file);
    reporter.file.reset();
  } else if (reporter.identity && reporter.identity->assistant) {
    return fail("assistant_path_denied");
  } else {
    auto opened = open_source(path);
    if (!opened) return std::unexpected(opened.error());
    source = std::move(*opened);
  }
  const auto status = files::status(source);
  if (!status || status->kind != files::Kind::regular) return fail("file_io");
  upload_source::SourceIdentity identity;
  if (reporter.identity) {
    identity = *reporter.identity;
  } else {
    auto own = upload_source::SourceIdentity::from_metadata(*status);
    if (!own) return std::unexpected(own.error());
    identity = std::move(*own);
  }
  // A replaced or changed source is refused before anything is created.
  if (auto same = identity.verify(path); !same) return std::unexpected(same.error());
  if (auto same = identity.verify_metadata(*status); !same) return std::unexpected(same.error());
  const auto length = status->size;

  // The uploads folder and the temporary's name in it, once created.
  std::optional<owned_folder::Folder> folder;
  std::string temp;
  auto result = [&]() -> std::expected<EncryptedUpload, std::string> {
    if (length > velun_crypto::stream::max_sized_plaintext) return fail("encryption_too_large");
    const auto expected = velun_crypto::stream::encrypted_size(length);
    if (!expected) return fail("encryption_too_large");
    // Wiped when it goes out of scope, on every path.
    auto key = velun_crypto::keys::FileKey::try_generate();
    if (!key) return fail("crypto_failed");
    auto wrapped = velun_crypto::wrapping::try_wrap_file_key(*key, master, content_id);
    if (!wrapped) return fail("crypto_failed");

    auto made_folder = uploads_folder(cache_dir);
    if (!made_folder) return std::unexpected(made_folder.error());
    folder = std::move(*made_folder);
    auto created = owned_folder::create(*folder, naming, files::Access::write);
    if (!created) return fail("file_io");
    temp = created->name;
    files::Fd output = std::move(created->file);
    const fs::path temp_path = std::move(created->path);

    auto outcome = [&]() -> std::expected<EncryptedUpload, std::string> {
      CryptoWriter writer(std::move(reporter), output, token, *expected);
      ObservedSink sink(writer, after_write);
      velun_crypto::stream::FdSource input(source.get());
      const auto written = velun_crypto::stream::encrypt_stream(*key, content_id, input, sink);
      if (!written) return fail(token.stop_requested() ? "transfer_cancelled" : "file_io");
      if (token.stop_requested()) return fail("transfer_cancelled");
      if (*written != *expected) return fail("size_mismatch");
      const auto made = files::status(output);
      if (!made) return fail("file_io");
      if (made->size != *expected) return fail("size_mismatch");
      if (!full_sync(output, *folder)) return fail("file_io");
      if (!is_valid_utf8(temp_path.native())) return fail("file_io");
      return EncryptedUpload{temp_path.native(), *written, wrapped->to_storage_string()};
    }();
    output.reset();
    if (!outcome) {
      if (auto removed = remove_temporary(*folder, temp); !removed) return std::unexpected(removed.error());
      temp.clear();
    }
    return outcome;
  }();

  // The source must still be the file the page saw; that decides over every
  // earlier outcome, and its ciphertext is not kept.
  if (auto same = still_same(identity, path, source); !same) {
    if (!temp.empty()) {
      if (auto removed = remove_temporary(*folder, temp); !removed) return std::unexpected(removed.error());
    }
    return std::unexpected(same.error());
  }
  if (!result) return result;
  // A staged previous version has served its purpose once encrypted.
  if (auto staged = consumed ? consumed(cache_dir, path) : std::expected<void, std::string>(); !staged) {
    if (auto removed = remove_temporary(*folder, temp); !removed) return std::unexpected(removed.error());
    return std::unexpected(staged.error());
  }
  return result;
}

std::expected<void, std::string> discard_in(const fs::path& cache_dir, const fs::path& path) {
  auto folder = uploads_folder(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  return owned_folder::discard(*folder, naming, path);
}

void cleanup_uploads_in(const fs::path& cache_dir, const std::vector<std::string>& retained,
                        std::chrono::system_clock::time_point now) {
  // A temporary the journal still references may be needed to resume: the
  // names of the retained paths in this folder are spared.
  const auto folder_path = cache_dir / folder_name;
  std::set<std::string, std::less<>> spared;
  for (const auto& path : retained) {
    const fs::path retained_path(path);
    if (retained_path.parent_path().lexically_normal() == folder_path.lexically_normal() ||
        retained_path.parent_path().filename() == folder_name) {
      spared.insert(retained_path.filename().string());
    }
  }
  // The folder is never made here, and a link in its place is not followed.
  const auto folder = files::open_folder(folder_path);
  if (!folder) {
    if (folder.error().kind != files::Error::Kind::not_found) warn_skipped();
    return;
  }
  const owned_folder::SweepRules rules{
      .takes =
          [&spared](std::string_view name) {
            if (!is_valid_utf8(name) || !name.ends_with(naming.suffix()) || name.size() == naming.suffix().size())
              return false;
            // A temporary's name in a form this program never writes.
            if (!naming.as_written(name)) {
              warn_skipped();
              return false;
            }
            return !spared.contains(name);
          },
      // A signed age: a file dated after now (one written since the sweep
      // began, or by a clock set back) is young, never stale.
      .stale = [&](const files::Status& status) { return now - status.modified.as_time_point() > stale_after; },
      .carry_on =
          [](const owned_folder::Problem&) {
            warn_skipped();
            return true;
          },
  };
  (void)owned_folder::sweep(*folder, rules);
}

std::expected<EncryptedUpload, std::string> encrypt_for_upload(velun_shell::AppHandle& app, Transfers& transfers,
                                                               assistant::Assistant& assistant,
                                                               const crypto::KeyManager& keys,
                                                               const EncryptRequest& request,
                                                               const SourceConsumed& consumed) {
  const auto ticket = step_ticket(assistant, request.activity_id);
  if (!ticket) return std::unexpected(ticket.error());
  const auto cache_dir = app.cache_dir();
  if (!cache_dir) return fail("file_io");
  Reporter reporter(&app, request.transfer_id);
  reporter.identity = request.source.identity;
  if (request.source.identity.assistant) {
    auto file = assistant::confined_file_for(assistant, request.source.path, request.activity_id);
    if (!file) return std::unexpected(std::move(file.error()));
    reporter.file = std::move(*file);
  }
  return transfers.run(app.runtime(), request.transfer_id, *ticket,
                       [&](std::stop_token token) -> std::expected<EncryptedUpload, std::string> {
                         // The copy of the master key is wiped when it goes out of scope.
                         auto master = keys.local(request.user_id);
                         if (!master) return std::unexpected(std::move(master.error()));
                         if (!*master) return fail("key_missing");
                         return encrypt_to(*cache_dir, request.source.path, request.content_id, **master,
                                           std::move(token), std::move(reporter), consumed);
                       });
}

std::expected<void, std::string> discard_temp(velun_shell::AppHandle& app, const fs::path& path) {
  const auto cache_dir = app.cache_dir();
  if (!cache_dir) return fail("file_io");
  return discard_in(*cache_dir, path);
}

}  // namespace velun_lib::transfer
