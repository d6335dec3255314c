#include "extensions/updater/update.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

#include "extensions/updater/minisign.hpp"

namespace velun_shell::detail::updater {

namespace http = velun_platform::http;
using nlohmann::json;

namespace {

constexpr std::size_t kManifestLimit = 1024 * 1024;
constexpr std::chrono::milliseconds kDownloadIdle{60'000};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string arch_of(const Settings& settings) {
  return settings.arch.empty() ? std::string(build_arch()) : settings.arch;
}

class Collect final : public http::Receiver {
 public:
  http::Flow on_body(std::span<const std::uint8_t> bytes) override {
    if (body.size() + bytes.size() > kManifestLimit) return http::Flow::stop;
    body.append(bytes.begin(), bytes.end());
    return http::Flow::proceed;
  }
  std::string body;
};

std::optional<std::string> string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<Release, std::string> release_from(const std::string& text, const std::string& arch) {
  const std::unexpected<std::string> invalid("update_manifest_invalid");
  json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return invalid;
  Release release;
  auto version = string_member(manifest, "version");
  if (!version) return invalid;
  release.version = *version;
  release.notes = string_member(manifest, "notes").value_or("");
  release.date = string_member(manifest, "pub_date").value_or("");
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return invalid;
  auto platform = platforms->find("linux-" + arch);
  if (platform == platforms->end() || !platform->is_object()) return invalid;
  auto url = string_member(*platform, "url");
  auto signature = string_member(*platform, "signature");
  if (!url || !signature) return invalid;
  release.url = *url;
  release.signature = *signature;
  release.raw_json = manifest.dump();
  return release;
}

// A number's digits without leading zeros ("" for zero); nothing when the
// text is not a decimal number.
std::optional<std::string_view> digits(std::string_view part) {
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (!part.empty() && part.front() == '0') part.remove_prefix(1);
  return part;
}

std::optional<std::vector<std::string_view>> version_parts(std::string_view version) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = version.find('.');
    auto number = digits(version.substr(0, dot));
    if (!number) return std::nullopt;
    parts.push_back(*number);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

// A file only this process can reach: it never has a name.
std::expected<Download, std::string> private_file() {
  std::error_code error;
  const auto folder = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected("update_download_failed");
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = (folder / "velun-update-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return std::unexpected("update_download_failed");
  return Download(fd);
}

class ToFile final : public http::Receiver {
 public:
  ToFile(int fd, std::uint64_t limit, const DownloadEvents& events) : fd_(fd), limit_(limit), events_(events) {}

  http::Flow on_head(const http::Head& head) override {
    if (head.status != 200) return http::Flow::stop;
    declared = head.content_length;
    if (declared && *declared > limit_) return stop_over_limit();
    if (events_.started) events_.started(declared);
    return http::Flow::proceed;
  }

  http::Flow on_body(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > limit_ - received) return stop_over_limit();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return http::Flow::stop;
      done += static_cast<std::size_t>(n);
    }
    received += bytes.size();
    if (events_.progress) events_.progress(bytes.size());
    return http::Flow::proceed;
  }

  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  bool over_limit = false;

 private:
  http::Flow stop_over_limit() {
    over_limit = true;
    return http::Flow::stop;
  }

  int fd_;
  std::uint64_t limit_;
  const DownloadEvents& events_;
};

// The archive's bytes, mapped read-only for the signature check.
class Mapped {
 public:
  explicit Mapped(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return;
    void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<const std::uint8_t*>(at);
    size_ = static_cast<std::size_t>(info.st_size);
  }
  ~Mapped() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool valid() const { return data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

std::string_view build_arch() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

Settings settings_from(const std::string& json_text, std::string current_version, std::filesystem::path executable) {
  Settings settings;
  settings.current_version = std::move(current_version);
  settings.executable = std::move(executable);
  json parsed = json::parse(json_text, nullptr, false);
  if (!parsed.is_object()) return settings;
  auto endpoints = parsed.find("endpoints");
  if (endpoints != parsed.end() && endpoints->is_array() && !endpoints->empty() && endpoints->front().is_string()) {
    settings.endpoint = endpoints->front().get<std::string>();
  }
  settings.pubkey = string_member(parsed, "pubkey").value_or("");
  return settings;
}

std::optional<bool> newer_version(std::string_view a, std::string_view b) {
  auto left = version_parts(a);
  auto right = version_parts(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string_view x = i < left->size() ? (*left)[i] : "";
    std::string_view y = i < right->size() ? (*right)[i] : "";
    if (x.size() != y.size()) return x.size() > y.size();
    if (x != y) return x > y;
  }
  return false;
}

std::expected<std::optional<Release>, std::string> check(const Settings& settings,
                                                         std::chrono::milliseconds timeout, std::stop_token stop) {
  const std::unexpected<std::string> failed("update_check_failed");
  // A program its package manager installed is updated by it: an offer
  // could never be installed here.
  if (!layout_of(settings.executable)) return std::optional<Release>{};
  const std::string arch = arch_of(settings);
  std::string address = settings.endpoint;
  replace_all(address, "{{target}}", "linux");
  replace_all(address, "{{arch}}", arch);
  replace_all(address, "{{current_version}}", settings.current_version);
  auto url = http::Url::parse(address);
  if (!url || url->scheme() != "https") return failed;
  http::Request request(*url);
  request.headers.push_back({"Accept", "application/json"});
  request.deadline = std::chrono::steady_clock::now() + timeout;
  Collect body;
  auto outcome = http::perform(request, body, stop, settings.network);
  if (!outcome.end || !outcome.head) return failed;
  if (outcome.head->status == 204) return std::optional<Release>{};
  if (outcome.head->status != 200) return failed;
  auto release = release_from(body.body, arch);
  if (!release) return std::unexpected(release.error());
  auto newer = newer_version(release->version, settings.current_version);
  if (!newer) return std::unexpected("update_manifest_invalid");
  if (!*newer) return std::optional<Release>{};
  return std::optional<Release>{std::move(*release)};
}

Download::Download(Download&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
Download& Download::operator=(Download&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
Download::~Download() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Download, std::string> download(const Settings& settings, const Release& release,
                                              const DownloadEvents& events, std::stop_token stop) {
  const std::unexpected<std::string> failed("update_download_failed");
  // The archive is trusted only after its signature check, but it is still
  // never fetched in the clear.
  auto url = http::Url::parse(release.url);
  if (!url || url->scheme() != "https") return std::unexpected("update_url_refused");
  auto file = private_file();
  if (!file) return file;
  http::Request request(*url);
  request.idle_limit = settings.network.scaled(kDownloadIdle);
  ToFile receiver(file->fd(), settings.archive_limit, events);
  auto outcome = http::perform(request, receiver, stop, settings.network);
  if (receiver.over_limit) return failed;
  if (!outcome.end || !outcome.head || outcome.head->status != 200) return failed;
  if (receiver.declared && *receiver.declared != receiver.received) return failed;
  if (events.finished) events.finished();
  return file;
}

std::expected<void, std::string> apply(const Settings& settings, const Release& release, const Download& archive) {
  auto layout = layout_of(settings.executable);
  if (!layout) return std::unexpected(layout.error());
  auto key = parse_public_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  {
    Mapped bytes(archive.fd());
    if (!bytes.valid()) return std::unexpected("update_archive_invalid");
    auto verified = verify(*key, *signature, bytes.bytes(), expected_comment(release.version, arch_of(settings)));
    if (!verified) return verified;
  }
  return install(*layout, archive.fd(), release.version, settings.step);
}

}  // namespace velun_shell::detail::updater
