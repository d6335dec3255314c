#include "desktop/passkey/passkey.hpp"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <memory>

#include "velun_platform/launcher.hpp"
#include "velun_shell/runtime.hpp"
#include "velun_platform/url.hpp"

namespace velun_lib::desktop::passkey {
namespace {

const std::string invalid_request = "invalid_request";
const std::string desktop_failed = "desktop_failed";
const std::string verification_failed = "verification_failed";

bool code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The one pair named name of a bare URL (no port, user, password or
// fragment) whose value is a code.
std::optional<std::string> only_code(const velun_platform::url::Parts& parts, std::string_view name) {
  if (parts.port || parts.user || parts.password || parts.fragment || !parts.query) return std::nullopt;
  auto pairs = velun_platform::url::form_pairs(*parts.query);
  if (!pairs || pairs->size() != 1 || (*pairs)[0].first != name || !valid_code((*pairs)[0].second)) {
    return std::nullopt;
  }
  return (*pairs)[0].second;
}

}  // namespace

bool valid_code(std::string_view text) { return text.size() == 43 && std::ranges::all_of(text, code_char); }

std::optional<std::string> confirmation_request(std::string_view url, std::string_view web_host) {
  auto parts = velun_platform::url::parse(url);
  if (!parts || parts->scheme != "https" || parts->host != web_host || parts->path != "/passkey") return std::nullopt;
  return only_code(*parts, "request");
}

std::optional<std::string> deep_link_code(std::string_view url) {
  auto parts = velun_platform::url::parse(url);
  if (!parts || parts->scheme != "velun" || parts->host != "passkey" || parts->path != "/complete") return std::nullopt;
  return only_code(*parts, "code");
}

std::expected<Opened, std::string> Confirmations::open(std::string_view url, std::uint64_t expires_at_ms,
                                                       std::int64_t wall_now_ms, Instant now) {
  auto parts = velun_platform::url::parse(url);
  auto request = confirmation_request(url, web_host_);
  if (!parts || !request) return std::unexpected(invalid_request);
  if (wall_now_ms < 0) return std::unexpected(desktop_failed);
  const auto wall = static_cast<std::uint64_t>(wall_now_ms);
  const std::uint64_t left = expires_at_ms > wall ? expires_at_ms - wall : 0;
  const auto ttl = std::chrono::milliseconds(std::min<std::uint64_t>(left, max_ttl.count()));
  if (ttl.count() == 0) return std::unexpected(verification_failed);
  auto pending = pending_.lock();
  if (!pending) return std::unexpected(desktop_failed);
  **pending = Pending{*request, now + ttl};
  return Opened{*request, ttl, parts->text};
}

void Confirmations::expire(Instant now) {
  auto pending = pending_.lock();
  if (pending && **pending && (**pending)->deadline <= now) pending->operator*().reset();
}

void Confirmations::finish(const std::string& request_id) {
  auto pending = pending_.lock();
  if (pending && **pending && (**pending)->request_id == request_id) pending->operator*().reset();
}

std::optional<std::string> Confirmations::complete(std::string_view url, Instant now) {
  auto code = deep_link_code(url);
  if (!code) return std::nullopt;
  expire(now);
  auto pending = pending_.lock();
  if (!pending || !**pending || (**pending)->deadline <= now) return std::nullopt;
  return code;
}

std::optional<std::string> Confirmations::pending() {
  auto pending = pending_.lock();
  if (!pending || !**pending) return std::nullopt;
  return (**pending)->request_id;
}

namespace commands {

void desktop_open_confirmation(velun_shell::AppHandle& app, Confirmations& confirmations, const std::string& url,
                               std::uint64_t expires_at, std::function<void(std::expected<void, std::string>)> done) {
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  auto opened = confirmations.open(url, expires_at, wall, std::chrono::steady_clock::now());
  if (!opened) return done(std::unexpected(opened.error()));
  // The expiry: a timer, not a sleeping thread. An earlier confirmation's
  // timer finds its deadline not yet reached on a newer one and leaves it.
  auto timer = std::make_shared<asio::steady_timer>(app.runtime().io(), opened->ttl);
  timer->async_wait([timer, &confirmations](const std::error_code&) {
    confirmations.expire(std::chrono::steady_clock::now());
  });
  velun_shell::post_main([&confirmations, url = opened->url, request_id = opened->request_id,
                          done = std::move(done)]() mutable {
    velun_platform::launcher::open_url_async(url, [&confirmations, request_id, done = std::move(done)](auto launched) {
      if (launched) return done({});
      if (launched.error().kind == velun_platform::launcher::Error::Kind::refused) {
        return done(std::unexpected(invalid_request));
      }
      confirmations.finish(request_id);
      done(std::unexpected(desktop_failed));
    });
  });
}

std::expected<void, std::string> desktop_finish_confirmation(Confirmations& confirmations,
                                                             const std::string& request_id) {
  confirmations.finish(request_id);
  return {};
}

}  // namespace commands

}  // namespace velun_lib::desktop::passkey
