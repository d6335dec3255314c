// The page's API client end to end: its requests go through the real bridge
// and native transport to the local stand-in of the service, including the
// recovery of a change whose answer was lost and a streamed reply.
#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "service_control.hpp"

namespace window_test {
namespace {

constexpr const char* file_id = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* folder_id = "7a8b9c0d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";

json file_record(const std::string& name) {
  return {{"privacyLevel", "standard"}, {"currentVersionId", "11111111-2222-4333-8444-555555555555"},
          {"versionCount", 1}, {"id", file_id}, {"name", name}, {"size", 10}, {"mime", "application/pdf"},
          {"area", "standard"}, {"encrypted", false}, {"protected", false}, {"description", nullptr},
          {"lockedUntil", nullptr}, {"createdAt", 1}, {"updatedAt", 2}};
}

json json_reply(const json& body) {
  return {{"status", 200},
          {"headers", json::array({json::array({"content-type", "application/json"})})},
          {"body", body.dump()}};
}

TEST(ApiClient, RequestsRecoveryAndStreamsThroughTheNativeTransport) {
  velun_test::TestService service;
  service.script(json{{"method", "GET"},
                      {"path", "/me"},
                      {"reply", json_reply({{"id", "u1"},
                                            {"email", "ada@example.com"},
                                            {"quotaBytes", 1000},
                                            {"usedBytes", 10},
                                            {"createdAt", 5}})}}
                     .dump());
  // The rename reaches the service but its answer is lost; the re-read shows
  // the change already made, so the client neither repeats nor fails it.
  service.script(json{{"method", "PATCH"}, {"path", std::string("/files/") + file_id}, {"reply", {{"status", 200}, {"contentLength", 64}, {"body", "{\"file\":"}, {"after", "destroy"}}}}
                     .dump());
  service.script(json{{"method", "GET"},
                      {"path", std::string("/files/") + file_id},
                      {"reply", json_reply({{"file", file_record("new.pdf")}, {"folderId", folder_id}, {"deleted", false}})}}
                     .dump());
  service.script(json{{"method", "POST"},
                      {"path", "/ai/messages"},
                      {"reply",
                       {{"status", 200},
                        {"headers", json::array({json::array({"content-type", "text/event-stream"})})},
                        {"sse",
                         {{"events", json::array({{{"event", "delta"}, {"data", "{\"text\":\"Hel\"}"}},
                                                  {{"event", "delta"}, {"data", "{\"text\":\"lo\"}"}},
                                                  {{"event", "done"}, {"data", "{}"}}})},
                          {"splitAt", json::array({3, 17, 40})},
                          {"delayMs", 20}}}}}}
                     .dump());
  const ServiceTrust trust(service, "api-client");
  Desktop desktop;
  auto app = desktop.start_test_flavour(trust.harness_args());
  wait_until_painted(*app);
  const json outcome = app->eval(
      page_waits + "await loaded();"
      "const { ApiClient } = window.__velunHarness.api;"
      "const client = new ApiClient(undefined, 'tok');"
      "const result = {};"
      "try {"
      "  result.me = await client.me();"
      "  result.renamed = (await client.updateFile('" + std::string(file_id) + "', {name: 'new.pdf', folderId: '" +
      folder_id + "'})).name;"
      "  const response = await client.aiMessages({quality: 'standard', messages: [{role: 'user', content: 'Hi'}]});"
      "  result.status = response.status;"
      "  result.stream = await response.text();"
      "} catch (e) { result.error = String(e && (e.code || e.message) || e); }"
      "return result;");

  EXPECT_FALSE(outcome.contains("error")) << outcome.dump();
  EXPECT_EQ(outcome.value("me", json()).value("email", ""), "ada@example.com");
  EXPECT_EQ(outcome.value("renamed", ""), "new.pdf");
  EXPECT_EQ(outcome.value("status", 0), 200);
  EXPECT_EQ(outcome.value("stream", ""),
            "event: delta\ndata: {\"text\":\"Hel\"}\n\nevent: delta\ndata: {\"text\":\"lo\"}\n\nevent: done\ndata: {}\n\n");

  // Exactly one PATCH reached the service: the lost answer was recovered by
  // reading, not by repeating the change.
  const json patches = json::parse(service.requests(std::string("/files/") + file_id));
  int patch_count = 0;
  for (const auto& request : patches) patch_count += request.value("method", "") == "PATCH";
  EXPECT_EQ(patch_count, 1) << patches.dump();
  const json seen_me = json::parse(service.requests("/me"));
  ASSERT_FALSE(seen_me.empty());
  EXPECT_EQ(seen_me[0]["headers"].dump().find("Bearer tok") != std::string::npos, true) << seen_me.dump();
}

}  // namespace
}  // namespace window_test
