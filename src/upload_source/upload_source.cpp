#include "upload_source/upload_source.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "velun_shell/app_handle.hpp"

namespace velun_lib::upload_source {
namespace {

namespace decode = json_record::decode;
namespace files = velun_platform::files;

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

std::string time_text(const files::Time& time) {
  return std::to_string(time.seconds) + ":" + std::to_string(time.nanoseconds);
}

}  // namespace

std::expected<SourceIdentity, std::string> SourceIdentity::from_metadata(const files::Status& status) {
  if (status.kind != files::Kind::regular) return std::unexpected(std::string("symlink_upload"));
  SourceIdentity identity;
  identity.size = status.size;
  identity.device = std::to_string(status.identity.device);
  identity.inode = std::to_string(status.identity.inode);
  identity.modified = time_text(status.modified);
  identity.changed = time_text(status.changed);
  return identity;
}

std::expected<SourceIdentity, std::string> SourceIdentity::read(const std::filesystem::path& path) {
  // The status of the link itself, never of what it points to: a link is
  // then refused like any other entry that is not a regular file. Nothing is
  // opened, so a pipe or device cannot block here.
  const auto status = files::status(path);
  if (!status) return std::unexpected(std::string("file_io"));
  return from_metadata(*status);
}

std::expected<SourceIdentity, std::string> SourceIdentity::from_json(const nlohmann::json& value) {
  auto node = json_record::json_text::from_json(value);
  decode::Value tree(node);
  auto identity = decode(tree);
  if (!identity) return std::unexpected(identity.error().text());
  return std::move(*identity);
}

std::expected<SourceIdentity, decode::Error> SourceIdentity::decode(decode::Value& value) {
  return decode::read_typed<SourceIdentity>(
      value, "struct SourceIdentity", decode::Unknown::Skip, [](SourceIdentity& identity) {
        return std::array<decode::Field, 6>{{
            {"assistant", decode::Presence::OptionalFlag, decode::flag_into(identity.assistant)},
            {"size", decode::Presence::Required, decode::into(identity.size, decode::read_u64)},
            {"device", decode::Presence::Required, decode::text_into(identity.device)},
            {"inode", decode::Presence::Required, decode::text_into(identity.inode)},
            {"modified", decode::Presence::Required, decode::text_into(identity.modified)},
            {"changed", decode::Presence::Required, decode::text_into(identity.changed)},
        }};
      });
}

void SourceIdentity::append_json(std::string& out) const {
  using json_record::json_text::append_string;
  out += '{';
  if (assistant) out += "\"assistant\":true,";
  out += "\"size\":" + std::to_string(size);
  out += ",\"device\":";
  append_string(out, device);
  out += ",\"inode\":";
  append_string(out, inode);
  out += ",\"modified\":";
  append_string(out, modified);
  out += ",\"changed\":";
  append_string(out, changed);
  out += '}';
}

std::size_t SourceIdentity::json_size() const {
  using json_record::json_text::decimal_size;
  using json_record::json_text::string_size;
  constexpr std::string_view fixed = R"({"size":,"device":,"inode":,"modified":,"changed":})";
  return fixed.size() + (assistant ? std::string_view("\"assistant\":true,").size() : 0) + decimal_size(size) +
         string_size(device) + string_size(inode) + string_size(modified) + string_size(changed);
}

std::string SourceIdentity::to_json_text() const {
  std::string out;
  append_json(out);
  return out;
}

bool SourceIdentity::matches(const SourceIdentity& other) const {
  return size == other.size && device == other.device && inode == other.inode && modified == other.modified &&
         changed == other.changed;
}

std::expected<void, std::string> SourceIdentity::verify(const std::filesystem::path& path) const {
  const auto current = read(path);
  if (!current || !matches(*current)) return fail("upload_source_changed");
  return {};
}

std::expected<void, std::string> SourceIdentity::verify_metadata(const files::Status& status) const {
  const auto current = from_metadata(status);
  if (!current || !matches(*current)) return fail("upload_source_changed");
  return {};
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> SourceIdentity::device_inode() const {
  const auto dev = parse_decimal(device);
  const auto ino = parse_decimal(inode);
  if (!dev || !ino) return std::nullopt;
  return std::pair{*dev, *ino};
}

std::expected<files::Fd, std::string> open_pinned(const std::filesystem::path& path) {
  // Opened as a source: a pipe put in the file's place cannot hold the open
  // forever, and the identity checks that follow refuse anything but a
  // regular file.
  auto file = files::open_file(path, {.source = true});
  if (!file) return fail("upload_source_changed");
  return std::move(*file);
}

std::expected<files::Fd, std::string> open_regular(const std::filesystem::path& path) {
  auto file = files::open_file(path, {.source = true});
  if (!file) return fail(file.error().kind == files::Error::Kind::link ? "upload_source_changed" : "file_io");
  const auto status = files::status(*file);
  if (!status) return fail("file_io");
  if (status->kind != files::Kind::regular) return fail("upload_source_changed");
  return std::move(*file);
}

namespace {

constexpr std::size_t kFingerprintBlock = 262'144;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Proves that the path still names the open file and both are the file of
// the identity.
std::expected<void, std::string> verify_both(const std::filesystem::path& path, const files::Fd& file,
                                             const SourceIdentity& identity) {
  const auto status = files::status(file);
  if (!status) return fail("file_io");
  if (auto same = identity.verify_metadata(*status); !same) return same;
  return identity.verify(path);
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> fingerprint(const std::filesystem::path& path, files::Fd file,
                                                    const SourceIdentity& identity, std::stop_token token,
                                                    const BlockObserver& after_block) {
  if (auto same = identity.verify(path); !same) return std::unexpected(same.error());
  const auto status = files::status(file);
  if (!status) return fail("file_io");
  if (auto same = identity.verify_metadata(*status); !same) return std::unexpected(same.error());

  const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return fail("file_io");
  std::vector<std::uint8_t> buffer(kFingerprintBlock);
  std::uint64_t count = 0;
  while (true) {
    if (token.stop_requested()) return fail("transfer_cancelled");
    const auto got = files::read_some(file, buffer);
    if (!got) return fail("file_io");
    if (*got == 0) break;
    if (EVP_DigestUpdate(digest.get(), buffer.data(), *got) != 1) return fail("file_io");
    count += *got;
    if (after_block) after_block(count);
  }
  if (token.stop_requested()) return fail("transfer_cancelled");
  if (count != identity.size) return fail("upload_source_changed");
  if (auto same = verify_both(path, file, identity); !same) return std::unexpected(same.error());

  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), sum.data(), &length) != 1) return fail("file_io");
  return hex(std::span(sum.data(), length));
}

namespace platform {
namespace {

class LinuxFiles final : public Files {
 public:
  std::expected<bool, std::string> materialized(const std::filesystem::path& path) override {
    if (!files::status(path)) return fail("file_io");
    return true;  // no placeholder files here
  }
  std::expected<void, std::string> download(const std::filesystem::path&) override { return {}; }
  std::expected<bool, std::string> is_package(const std::filesystem::path&) override { return false; }
};

}  // namespace

Files& system() {
  static LinuxFiles files;
  return files;
}

}  // namespace platform

namespace {

constexpr std::array<std::string_view, 13> kPackageExtensions = {
    "app",     "key",       "band",         "rtfd",         "pages",         "logicx",        "numbers",
    "fcpbundle", "xcodeproj", "musiclibrary", "sparsebundle", "photoslibrary", "imovielibrary",
};

// The text after the last dot of the last component, unless that dot starts
// the component (".app" has no extension).
std::optional<std::string> extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_package_extension(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::ranges::find(kPackageExtensions, text) != kPackageExtensions.end();
}

}  // namespace

std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
  std::string text = path.native();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

std::expected<bool, std::string> is_package(const std::filesystem::path& given, platform::Files& files) {
  const auto path = without_trailing_separators(given);
  // Only ASCII can match the table, so bytes that are not UTF-8 never do.
  if (const auto ext = extension(path); ext && is_package_extension(*ext)) return true;
  return files.is_package(path);
}

std::expected<bool, std::string> is_package(const std::filesystem::path& path) {
  return is_package(path, platform::system());
}

namespace {

// Waits until the platform says the file is present, asking at once and
// after every interval; the token ends the wait at any moment.
std::expected<void, std::string> wait_for_materialization(platform::Files& files, const std::filesystem::path& path,
                                                          const std::stop_token& token, MaterializeTiming timing) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timing.limit;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    const auto present = files.materialized(path);
    if (!present) return std::unexpected(present.error());
    if (*present) return {};
    const auto next = Clock::now() + timing.interval;
    const auto until = std::min(next, deadline);
    std::unique_lock lock(mutex);
    wake.wait_until(lock, token, until, [] { return false; });
    if (token.stop_requested()) return fail("transfer_cancelled");
    if (next >= deadline) return fail("file_not_materialized");
  }
}

}  // namespace

std::expected<void, std::string> materialize(platform::Files& files, velun_shell::AppHandle& app,
                                             const std::filesystem::path& path, const std::string& transfer_id,
                                             std::stop_token token, MaterializeTiming timing) {
  const auto present = files.materialized(path);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  if (!app.emit(kMaterializingEvent, nlohmann::json(transfer_id).dump())) return fail("transfer_start_failed");
  if (auto requested = files.download(path); !requested) return requested;
  if (token.stop_requested()) return fail("transfer_cancelled");
  return wait_for_materialization(files, path, token, timing);
}

}  // namespace velun_lib::upload_source
