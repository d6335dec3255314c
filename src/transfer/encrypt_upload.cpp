#include "transfer/encrypt_upload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "crypto/crypto.hpp"
#include "transfer/scan.hpp"
#include "transfer/uploads.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_crypto/stream_io.hpp"
#include "velun_crypto/wrapping.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::transfer {
namespace {

namespace fs = std::filesystem;

constexpr const char* folder_name = "uploads";
constexpr std::string_view suffix = ".velun-enc";
constexpr auto stale_after = std::chrono::seconds(86'400);

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

void warn_skipped() { std::fputs("[WARN] Pominięto wpis podczas sprzątania plików tymczasowych.\n", stderr); }

// A temporary's name in any form the UUID parser takes (discard_temp accepts
// all of them; the sweep only the form this program writes).
bool temp_name(const fs::path& path) {
  return path.extension() == suffix && uuid::parse(path.stem().string()).has_value();
}

// The parent of an absolute path equals the folder, compared component by
// component without resolving links or "..".
bool directly_in(const fs::path& folder, const fs::path& path) {
  return path.is_absolute() && path.has_filename() && path.parent_path() == folder;
}

// The path still names the identity's file and the open file still is it.
std::expected<void, std::string> still_same(const upload_source::SourceIdentity& identity, const fs::path& path,
                                            int fd) {
  if (auto same = identity.verify(path); !same) return same;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail("file_io");
  return identity.verify_metadata(status);
}

// The file's data and its name in the folder on stable storage.
bool full_sync(int fd, const fs::path& folder) {
  if (::fsync(fd) != 0) return false;
  const unique_fd::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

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

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::chrono::system_clock::time_point modified_at(const struct stat& status) {
  const auto since_epoch = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace

std::string EncryptedUpload::to_json() const {
  nlohmann::ordered_json value;
  value["tempPath"] = temp_path;
  value["size"] = size;
  value["wrappedKey"] = wrapped_key;
  return value.dump();
}

std::expected<fs::path, std::string> uploads_directory(const fs::path& cache_dir) {
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fail("file_io");
  const fs::path folder = cache_dir / folder_name;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("file_io");
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("file_io");
  fs::path canonical = fs::canonical(folder, ec);
  if (ec) return fail("file_io");
  return canonical;
}

std::expected<unique_fd::UniqueFd, std::string> private_file(const fs::path& path) {
  unique_fd::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail("file_io");
  return file;
}

std::expected<void, std::string> remove_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("temp_remove_failed");
  return {};
}

std::expected<EncryptedUpload, std::string> encrypt_to(const fs::path& cache_dir, const fs::path& path,
                                                       std::string_view content_id,
                                                       const velun_crypto::keys::MasterKey& master,
                                                       std::stop_token token, Reporter reporter,
                                                       const SourceConsumed& consumed,
                                                       const WriteObserver& after_write) {
  // An assistant's file is read only through the handle its confinement opened.
  unique_fd::UniqueFd source;
  if (reporter.file) {
    source = std::move(*reporter.file);
    reporter.file.reset();
  } else if (reporter.identity && reporter.identity->assistant) {
    return fail("assistant_path_denied");
  } else {
    source = unique_fd::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return fail("file_io");
  }
  struct stat status {};
  if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return fail("file_io");
  upload_source::SourceIdentity identity;
  if (reporter.identity) {
    identity = *reporter.identity;
  } else {
    auto own = upload_source::SourceIdentity::from_metadata(status);
    if (!own) return std::unexpected(own.error());
    identity = std::move(*own);
  }
  // A replaced or changed source is refused before anything is created.
  if (auto same = identity.verify(path); !same) return std::unexpected(same.error());
  if (auto same = identity.verify_metadata(status); !same) return std::unexpected(same.error());
  const auto length = static_cast<std::uint64_t>(status.st_size);

  fs::path temp;
  bool temp_exists = false;
  auto result = [&]() -> std::expected<EncryptedUpload, std::string> {
    if (length > velun_crypto::stream::max_sized_plaintext) return fail("encryption_too_large");
    const auto expected = velun_crypto::stream::encrypted_size(length);
    if (!expected) return fail("encryption_too_large");
    // Wiped when it goes out of scope, on every path.
    auto key = velun_crypto::keys::FileKey::try_generate();
    if (!key) return fail("crypto_failed");
    auto wrapped = velun_crypto::wrapping::try_wrap_file_key(*key, master, content_id);
    if (!wrapped) return fail("crypto_failed");

    auto folder = uploads_directory(cache_dir);
    if (!folder) return std::unexpected(folder.error());
    temp = *folder / (uuid::to_string(uuid::random_v4()) + std::string(suffix));
    auto output = private_file(temp);
    if (!output) return std::unexpected(output.error());
    temp_exists = true;

    auto outcome = [&]() -> std::expected<EncryptedUpload, std::string> {
      CryptoWriter writer(std::move(reporter), output->get(), token, *expected);
      ObservedSink sink(writer, after_write);
      velun_crypto::stream::FdSource input(source.get());
      const auto written = velun_crypto::stream::encrypt_stream(*key, content_id, input, sink);
      if (!written) return fail(token.stop_requested() ? "transfer_cancelled" : "file_io");
      if (token.stop_requested()) return fail("transfer_cancelled");
      if (*written != *expected) return fail("size_mismatch");
      struct stat made {};
      if (::fstat(output->get(), &made) != 0) return fail("file_io");
      if (static_cast<std::uint64_t>(made.st_size) != *expected) return fail("size_mismatch");
      if (!full_sync(output->get(), *folder)) return fail("file_io");
      if (!is_valid_utf8(temp.native())) return fail("file_io");
      return EncryptedUpload{temp.native(), *written, wrapped->to_storage_string()};
    }();
    output->reset();
    if (!outcome) {
      if (auto removed = remove_if_present(temp); !removed) return std::unexpected(removed.error());
      temp_exists = false;
    }
    return outcome;
  }();

  // The source must still be the file the page saw; that decides over every
  // earlier outcome, and its ciphertext is not kept.
  if (auto same = still_same(identity, path, source.get()); !same) {
    if (temp_exists) {
      if (auto removed = remove_if_present(temp); !removed) return std::unexpected(removed.error());
    }
    return std::unexpected(same.error());
  }
  if (!result) return result;
  // A staged previous version has served its purpose once encrypted.
  if (auto staged = consumed ? consumed(cache_dir, path) : std::expected<void, std::string>(); !staged) {
    if (auto removed = remove_if_present(temp); !removed) return std::unexpected(removed.error());
    return std::unexpected(staged.error());
  }
  return result;
}

std::expected<void, std::string> discard_in(const fs::path& cache_dir, const fs::path& path) {
  auto folder = uploads_directory(cache_dir);
  if (!folder) return std::unexpected(folder.error());
  if (!directly_in(*folder, path) || !temp_name(path)) return fail("temp_path_invalid");
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail("temp_path_invalid");
  }
  if (!S_ISREG(info.st_mode)) return fail("temp_path_invalid");
  return remove_if_present(path);
}

void cleanup_uploads_in(const fs::path& cache_dir, const std::vector<std::string>& retained,
                        std::chrono::system_clock::time_point now) {
  // A temporary the journal still references may be needed to resume.
  if (!retained.empty()) return;
  const fs::path folder = cache_dir / folder_name;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) warn_skipped();
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    warn_skipped();
    return;
  }
  // Every look and removal is relative to this handle, so a folder swapped
  // for a link after the check above is never followed.
  const unique_fd::UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd) {
    if (errno != ENOENT) warn_skipped();
    return;
  }
  const int listing_fd = ::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) {
    warn_skipped();
    return;
  }
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    ::close(listing_fd);
    warn_skipped();
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) warn_skipped();
      return;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!is_valid_utf8(name) || !name.ends_with(suffix) || name.size() == suffix.size()) continue;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const auto id = uuid::parse(stem);
    if (!id || uuid::to_string(*id) != stem) {
      warn_skipped();
      continue;
    }
    struct stat status {};
    if (::fstatat(dir_fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
      warn_skipped();
      continue;
    }
    // A signed age: a file dated after now (one written since the sweep
    // began, or by a clock set back) is young, never stale.
    const auto age = now - modified_at(status);
    if (age <= stale_after) continue;
    if (::unlinkat(dir_fd.get(), entry->d_name, 0) != 0 && errno != ENOENT) warn_skipped();
  }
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
    auto file = assistant_access::confined_file_for(assistant, request.source.path, request.activity_id);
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
