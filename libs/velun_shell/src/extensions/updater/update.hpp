#pragma once
// The work behind the updater's commands, free of the bridge: asking the
// update host for a newer release, downloading its archive into a private
// temporary file, and checking and installing it. Each call blocks; the
// commands run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "extensions/updater/install.hpp"
#include "velun_platform/http.hpp"

namespace velun_shell::detail::updater {

struct Settings {
  // The check URL with {{target}}, {{arch}} and {{current_version}} in it.
  std::string endpoint;
  std::string pubkey;  // Base64 of the minisign public-key text
  std::string current_version;
  std::string arch;  // "x86_64" or "aarch64"; empty: this build's
  // The running program's file (resolved), which names the install layout.
  std::filesystem::path executable;
  // The most an archive download may hold; the transfer stops there.
  std::uint64_t archive_limit = 256ULL * 1024 * 1024;
  velun_platform::http::TestNetwork network;  // tests only
  StepHook step;                              // crash tests only
};

// From the updater's settings text ({"endpoints": [...], "pubkey": "..."});
// an empty endpoint (the updater answers "not_available") when it has none.
Settings settings_from(const std::string& json_text, std::string current_version, std::filesystem::path executable);

std::string_view build_arch();

// A release newer than the running version, as the update host offered it.
struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;
  std::string signature;
  std::string raw_json;
};

// Null when the host has nothing newer (204, or a release that is not newer)
// and, without asking it, when the program is not in a user-owned layout.
// Errors: "update_check_failed", "update_manifest_invalid".
std::expected<std::optional<Release>, std::string> check(const Settings& settings,
                                                         std::chrono::milliseconds timeout, std::stop_token stop);

// Whether a is a newer version than b, comparing the first three
// dot-separated numbers (of any size; a missing one is 0). Nothing when
// either is not such a version.
std::optional<bool> newer_version(std::string_view a, std::string_view b);

// A downloaded archive in a private temporary file that has no name.
class Download {
 public:
  Download() = default;
  explicit Download(int fd) : fd_(fd) {}
  Download(Download&& other) noexcept;
  Download& operator=(Download&& other) noexcept;
  ~Download();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

// Only an https URL; errors: "update_url_refused", "update_download_failed"
// (also for an archive beyond settings.archive_limit, where it stops).
std::expected<Download, std::string> download(const Settings& settings, const Release& release,
                                              const DownloadEvents& events, std::stop_token stop);

// Checks the archive's signature against the built-in key and the
// release's version, then installs it; nothing is changed unless the
// signature holds.
std::expected<void, std::string> apply(const Settings& settings, const Release& release, const Download& archive);

}  // namespace velun_shell::detail::updater
