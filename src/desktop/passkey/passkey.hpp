#pragma once
// Passkey step-up through the browser: the one pending confirmation (its
// request id and deadline), the strict check of the confirmation URL before
// the browser opens it, and the "velun:" deep link that brings the code back.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/poison_lock.hpp"

namespace velun_lib::desktop::passkey {

using Instant = std::chrono::steady_clock::time_point;

// A confirmation lives at most 5 minutes.
inline constexpr std::chrono::milliseconds max_ttl{300000};

// 43 characters of the base64url alphabet (32 bytes, unpadded).
bool valid_code(std::string_view text);

// The "request" value of a confirmation URL: https, exactly web_host, no
// port, user or password, path "/passkey", one form pair "request" with a
// code, no fragment.
std::optional<std::string> confirmation_request(std::string_view url, std::string_view web_host);
// The code of a deep link "velun://passkey/complete?code=<code>" (no port,
// user, password or fragment; exactly one pair).
std::optional<std::string> deep_link_code(std::string_view url);

// What opening stored: the request id, its time to live and the URL as the
// parser writes it (the one handed to the browser).
struct Opened {
  std::string request_id;
  std::chrono::milliseconds ttl{0};
  std::string url;
};

// Managed state, registered with nothing pending.
class Confirmations {
 public:
  explicit Confirmations(std::string web_host) : web_host_(std::move(web_host)) {}

  // Checks the URL ("invalid_request") and the expiry (milliseconds since
  // 1970: "verification_failed" once reached; a wall clock before 1970 is
  // "desktop_failed"), then stores the confirmation, replacing one pending.
  std::expected<Opened, std::string> open(std::string_view url, std::uint64_t expires_at_ms, std::int64_t wall_now_ms,
                                          Instant now);
  // Drops the pending confirmation once its deadline is at or before now.
  void expire(Instant now);
  // Drops the pending confirmation with exactly this request id.
  void finish(const std::string& request_id);
  // The code of a valid deep link while a confirmation is pending; none
  // otherwise (the link is dropped without a message).
  std::optional<std::string> complete(std::string_view url, Instant now);
  // The request id pending, if any.
  std::optional<std::string> pending();

 private:
  struct Pending {
    std::string request_id;
    Instant deadline;
  };
  std::string web_host_;
  velun_shell::PoisonLock<std::optional<Pending>> pending_;
};

namespace commands {
// Opens the confirmation page in the browser without waiting on any thread:
// the launch runs on the main loop and done is told its outcome.
void desktop_open_confirmation(velun_shell::AppHandle& app, Confirmations& confirmations, const std::string& url,
                               std::uint64_t expires_at, std::function<void(std::expected<void, std::string>)> done);
std::expected<void, std::string> desktop_finish_confirmation(Confirmations& confirmations,
                                                             const std::string& request_id);
}  // namespace commands

}  // namespace velun_lib::desktop::passkey
