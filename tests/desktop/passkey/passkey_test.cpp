// The passkey confirmation: the strict checks of the confirmation URL and of
// the deep link, the time to live, and the one pending confirmation.
#include "desktop/passkey/passkey.hpp"

#include <gtest/gtest.h>

namespace velun_lib::desktop::passkey {
namespace {

using namespace std::chrono_literals;

// Two different codes of the required 43 characters: this one repeats a letter, and the other adds
// digits, '-' and '_' to cover the rest of the alphabet.
const std::string code(43, 'A');
const std::string other = "abcdefghijklmnopqrstuvwxyz0123456789-_ABCDE";
const std::string host = "web.velun.test";
// Built from host and code, which must stay defined above it, because namespace-scope variables in
// one file are initialized in the order of their definitions.
const std::string good = "https://" + host + "/passkey?request=" + code;
const std::string link = "velun://passkey/complete?code=" + other;
// Two clocks are in play: t0 is the Instant from which deadlines are counted, while wall is the
// time in milliseconds against which the expiry in a request is measured.
const Instant t0 = Instant() + 100s;
constexpr std::int64_t wall = 1'700'000'000'000;

// The wrong characters replace the last one of a 43-character text, so the alphabet refuses them
// and not the length.
TEST(ValidCode, FortyThreeBase64UrlCharacters) {
  EXPECT_TRUE(valid_code(code));
  EXPECT_TRUE(valid_code(other));
  EXPECT_FALSE(valid_code(std::string(42, 'A')));
  EXPECT_FALSE(valid_code(std::string(44, 'A')));
  EXPECT_FALSE(valid_code(std::string(42, 'A') + "="));
  EXPECT_FALSE(valid_code(std::string(42, 'A') + "."));
  EXPECT_FALSE(valid_code(std::string(42, 'A') + "+"));
}

// The result is the request code taken from the URL. The scheme may be written in capitals and the
// default port spelled out, but the path must match exactly, including its case and the absence of
// a trailing slash.
TEST(ConfirmationUrl, OnlyTheServicesPasskeyPageWithOneRequest) {
  EXPECT_EQ(confirmation_request(good, host), code);
  // The scheme's default port written out is no port.
  EXPECT_EQ(confirmation_request("https://" + host + ":443/passkey?request=" + code, host), code);
  EXPECT_EQ(confirmation_request("HTTPS://" + host + "/passkey?request=" + code, host), code);
  // The host is compared as a whole, so a longer name that merely begins with it is refused. The
  // query must hold the single request parameter, which rules out extra and repeated ones.
  const std::string refused[] = {
      "http://" + host + "/passkey?request=" + code,
      "velun://" + host + "/passkey?request=" + code,
      "https://other.test/passkey?request=" + code,
      "https://" + host + ".evil.test/passkey?request=" + code,
      "https://" + host + ":8443/passkey?request=" + code,
      "https://user@" + host + "/passkey?request=" + code,
      "https://user:pw@" + host + "/passkey?request=" + code,
      good + "#frag",
      "https://" + host + "/passkey/?request=" + code,
      "https://" + host + "/Passkey?request=" + code,
      good + "&x=1",
      good + "&request=" + code,
      "https://" + host + "/passkey?req=" + code,
      "https://" + host + "/passkey?request=" + std::string(42, 'A'),
      "https://" + host + "/passkey?request=" + std::string(44, 'A'),
      "https://" + host + "/passkey?request=" + std::string(42, 'A') + "=",
      "https://" + host + "/passkey?request=" + std::string(42, 'A') + ".",
      "https://" + host + "/passkey",
      "/passkey?request=" + code,
      "not a url",
  };
  for (const auto& url : refused) EXPECT_FALSE(confirmation_request(url, host)) << url;
}

// In this link "passkey" is the host and "/complete" the path. User info, a port, a fragment or a
// second parameter refuses it, and so does a code cut to 42 characters.
TEST(DeepLink, OnlyTheCompletionLinkWithOneCode) {
  EXPECT_EQ(deep_link_code(link), other);
  const std::string refused[] = {
      link + "&x=1",
      "velun://passkey/complete/?code=" + other,
      "velun://passkey:1/complete?code=" + other,
      "velun://u@passkey/complete?code=" + other,
      link + "#f",
      "velun://other/complete?code=" + other,
      "velun://passkey/done?code=" + other,
      "https://passkey/complete?code=" + other,
      "velun://passkey/complete?request=" + other,
      "velun://passkey/complete?code=" + other.substr(1),
      "velun://passkey/complete",
  };
  for (const auto& url : refused) EXPECT_FALSE(deep_link_code(url)) << url;
}

// The time to live is the expiry minus the wall time, capped at 300,000 ms: 600,000 ms ahead gives
// 300,000, and 1 ms ahead gives 1. An expiry at or before the present fails and leaves nothing
// pending.
TEST(Open, TheTimeToLiveFollowsTheExpiryUpToFiveMinutes) {
  struct Case {
    std::int64_t ahead;
    std::optional<std::chrono::milliseconds> ttl;
  };
  const Case cases[] = {{1000, 1000ms}, {600'000, 300'000ms}, {300'000, 300'000ms}, {1, 1ms}, {0, {}}, {-5000, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ahead);
    Confirmations confirmations(host);
    auto opened = confirmations.open(good, static_cast<std::uint64_t>(wall + c.ahead), wall, t0);
    if (c.ttl) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->ttl, *c.ttl);
      EXPECT_EQ(opened->request_id, code);
      EXPECT_EQ(opened->url, good);
    } else {
      EXPECT_EQ(opened, std::unexpected(std::string("verification_failed")));
      EXPECT_FALSE(confirmations.pending());
    }
  }
  Confirmations confirmations(host);
  EXPECT_EQ(confirmations.open("https://x.test/passkey?request=" + code, wall + 1000, wall, t0),
            std::unexpected(std::string("invalid_request")));
  // A negative wall time is reported as a failure of the desktop, not of the request.
  EXPECT_EQ(confirmations.open(good, wall + 1000, -1, t0), std::unexpected(std::string("desktop_failed")));
}

TEST(Complete, ACodeReachesThePageOnlyWhilePending) {
  Confirmations confirmations(host);
  EXPECT_FALSE(confirmations.complete(link, t0));  // nothing pending
  ASSERT_TRUE(confirmations.open(good, wall + 1000, wall, t0));
  // The confirmation lives for 1000 ms from t0, so 999 ms is the last whole millisecond at which a
  // link still counts.
  EXPECT_EQ(confirmations.complete(link, t0 + 999ms), other);
  EXPECT_EQ(confirmations.complete(link, t0 + 999ms), other);  // more than one code may come
  EXPECT_FALSE(confirmations.complete(link + "&x=1", t0));
  // At the deadline the link is dropped and the confirmation with it.
  EXPECT_FALSE(confirmations.complete(link, t0 + 1000ms));
  // Asking for the pending id takes no time argument, so this shows that the late complete call
  // itself removed the confirmation.
  EXPECT_FALSE(confirmations.pending());
}

// The first confirmation would end at t0 + 60s. The second replaces it at t0 + 1s with the same 60
// seconds, so its own deadline is t0 + 61s, and the expiry calls below fall on either side of that
// difference.
TEST(Finish, OnlyThePendingIdEndsItAndAReplacementOrphansTheFirst) {
  Confirmations confirmations(host);
  ASSERT_TRUE(confirmations.open(good, wall + 60'000, wall, t0));
  confirmations.finish("unknown");
  EXPECT_EQ(confirmations.pending(), code);
  const std::string second = "https://" + host + "/passkey?request=" + other;
  ASSERT_TRUE(confirmations.open(second, wall + 60'000, wall, t0 + 1s));
  // A late finish for the replaced request no longer matches the pending id and must not close its
  // successor.
  confirmations.finish(code);
  EXPECT_EQ(confirmations.pending(), other);
  // The first one's expiry leaves the second alone.
  confirmations.expire(t0 + 60s);
  EXPECT_EQ(confirmations.pending(), other);
  EXPECT_EQ(confirmations.complete(link, t0 + 60s), other);
  confirmations.expire(t0 + 61s);
  EXPECT_FALSE(confirmations.pending());
  ASSERT_TRUE(confirmations.open(second, wall + 60'000, wall, t0));
  confirmations.finish(other);
  EXPECT_FALSE(confirmations.pending());
}

}  // namespace
}  // namespace velun_lib::desktop::passkey
