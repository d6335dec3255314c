#include "transfer/upload_errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velun_lib::transfer::checked;
using velun_lib::transfer::classify_reply;
using velun_lib::transfer::ErrorBody;
using velun_lib::transfer::Headers;
using velun_lib::transfer::snake_code;
using velun_lib::transfer::UploadError;
using velun_lib::transfer::UploadErrorCode;

ErrorBody body_of(const std::vector<std::string>& chunks) {
  ErrorBody body;
  for (const auto& chunk : chunks) {
    if (!body.offer(chunk)) break;
  }
  return body;
}

std::string code_of(std::uint16_t status, const std::vector<std::string>& chunks) {
  auto result = checked(status, body_of(chunks));
  return result ? "accepted" : result.error();
}

std::string xml(const std::string& code) {
  return "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>m</Message></Error>";
}

TEST(SnakeCode, RewritesEachCapital) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NoSuchKey", "no_such_key"},       {"AccessDenied", "access_denied"},
      {"PreconditionFailed", "precondition_failed"}, {"ExpiredToken", "expired_token"},
      {"SlowDown", "slow_down"},          {"slowDown", "slow_down"},
      {"XAmzContentSHA256Mismatch", "x_amz_content_s_h_a256_mismatch"},
      {"ABC", "a_b_c"},                   {"", ""},
      {"already_small", "already_small"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(snake_code(in), out) << in;
}

TEST(Checked, StatusAndStorageCode) {
  const std::string hundred(100, 'A');
  const std::string ninety_nine(99, 'a');
  const std::vector<std::tuple<std::uint16_t, std::vector<std::string>, std::string>> cases = {
      {204, {"anything"}, "accepted"},
      {299, {}, "accepted"},
      {200, {xml("NoSuchKey")}, "accepted"},
      {300, {}, "http_300"},
      {404, {xml("NoSuchKey")}, "http_404_no_such_key"},
      {403, {xml("AccessDenied")}, "http_403_access_denied"},
      {412, {xml("PreconditionFailed")}, "http_412_precondition_failed"},
      {503, {xml("SlowDown")}, "http_503_slow_down"},
      {400, {xml("")}, "http_400"},
      {400, {xml("No Key")}, "http_400"},
      {400, {xml("No_Key")}, "http_400"},
      {400, {xml("No-Key")}, "http_400"},
      {400, {xml("N\xC3\xB6Key")}, "http_400"},
      {400, {xml(hundred)}, "http_400"},
      {400, {xml(ninety_nine)}, "http_400_" + ninety_nine},
      {400, {"<Code>Open"}, "http_400"},
      {400, {"no tags at all"}, "http_400"},
      // Only the first opening tag counts.
      {400, {"<Code>bad code</Code><Code>Good</Code>"}, "http_400"},
      // Invalid UTF-8 around the element does not hide it.
      {400, {"\xFF\xFE<Code>Bad\xC3</Code>", ""}, "http_400"},
      {400, {"\xFF<Code>Fine</Code>\xC3"}, "http_400_fine"},
      // Split across chunks, empty frames skipped.
      {409, {"<Co", "", "de>Busy</C", "ode>"}, "http_409_busy"},
  };
  for (const auto& [status, chunks, expected] : cases) {
    EXPECT_EQ(code_of(status, chunks), expected) << status << " " << (chunks.empty() ? "" : chunks.front());
  }
}

TEST(Checked, ReadsNoMoreThanTheLimit) {
  const std::string padding(ErrorBody::limit - 10, ' ');
  // Past the first 8,192 bytes the element is not seen.
  EXPECT_EQ(code_of(404, {std::string(ErrorBody::limit, ' '), xml("NoSuchKey")}), "http_404");
  // The opening tag fits, the chunk holding the rest crosses the limit.
  EXPECT_EQ(code_of(404, {padding, "<Code>", "NoSuchKey</Code>"}), "http_404");
  // Exactly at the limit still counts.
  const std::string element = "<Code>Ok</Code>";
  EXPECT_EQ(code_of(404, {std::string(ErrorBody::limit - element.size(), ' '), element}), "http_404_ok");
  ErrorBody body;
  EXPECT_TRUE(body.offer(std::string(ErrorBody::limit, 'x')));
  EXPECT_FALSE(body.offer("y"));
  EXPECT_FALSE(body.offer(""));
  EXPECT_EQ(body.bytes().size(), ErrorBody::limit);
}

TEST(Checked, ReadErrorGivesTheStatusAlone) {
  ErrorBody body = body_of({xml("NoSuchKey")});
  body.fail();
  EXPECT_EQ(checked(404, body).error(), "http_404");
}

TEST(ClassifyReply, RetryAfterOnlyForRetryableStatuses) {
  struct Case {
    std::uint16_t status;
    Headers headers;
    std::string body;
    std::string json;
  };
  const std::vector<Case> cases = {
      {503, {{"Retry-After", "120"}}, xml("SlowDown"), R"({"code":"storage_error","retryAfter":"120","status":503})"},
      {429, {{"retry-after", ""}}, "", R"({"code":"storage_error","retryAfter":"","status":429})"},
      {500, {{"Retry-After", " Wed, 21 Oct 2015\t07:28:00 GMT "}}, "",
       R"({"code":"storage_error","retryAfter":" Wed, 21 Oct 2015\t07:28:00 GMT ","status":500})"},
      {503, {}, xml("SlowDown"), R"({"code":"http_503_slow_down"})"},
      {429, {{"Retry-After", "\xC3\xA9"}}, xml("SlowDown"), R"({"code":"http_429_slow_down"})"},
      {400, {{"Retry-After", "5"}}, xml("BadDigest"), R"({"code":"http_400_bad_digest"})"},
      {599, {{"Retry-After", "1"}, {"Retry-After", "\x01"}}, "", R"({"code":"storage_error","retryAfter":"1","status":599})"},
  };
  for (const auto& c : cases) {
    auto result = classify_reply(c.status, c.headers, body_of({c.body}));
    ASSERT_FALSE(result.has_value()) << c.status;
    EXPECT_EQ(result.error().to_json(), c.json) << c.status;
  }
  EXPECT_TRUE(classify_reply(201, {{"Retry-After", "1"}}, body_of({})).has_value());
}

TEST(UploadErrorForms, JsonOfEachForm) {
  EXPECT_EQ(UploadError(UploadErrorCode::invalid_upload_headers).to_json(), R"({"code":"invalid_upload_headers"})");
  EXPECT_EQ(UploadError("upload_failed").to_json(), R"({"code":"upload_failed"})");
  EXPECT_EQ(UploadError(UploadError::Wait{503, "storage_error", "7"}).code(), "storage_error");
}

}  // namespace
