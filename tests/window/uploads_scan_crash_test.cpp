// A folder of 2,000 files dropped for upload, the application killed while
// it still plans the folder: the service holds the planning's listing of
// the 501st file and every upload body, so the kill comes at a known point
// with groups of records journalled and reservations made. On restart the
// journalled records are offered as unfinished and the batch says its
// planning was cut short; discarding leaves no record, reservation or
// temporary behind; the batch's retry plans the folder again, conflicts
// answered "skip", and the cloud ends with every file exactly once. The same
// holds when the records are resumed instead and the batch is retried while
// the resumed uploads still run.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "harness.hpp"
#include "service_control.hpp"
#include "support/test_service.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "6c7d8e9f-0a1b-4c2d-8e3f-4a5b6c7d8e9f";
constexpr int files = 2000;
// Files the cloud folder holds before the drop: the planning meets them as
// conflicts.
constexpr int already_there = 50;

std::string name_of(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%04d.txt", i);
  return name;
}

// Every path below folder whose name ends with one of the temporaries'
// suffixes.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    const std::string name = it->path().filename();
    for (const char* suffix : {".velun-enc", ".network", ".velun-part", ".tmp"}) {
      if (name.ends_with(suffix)) found.push_back(it->path());
    }
  }
  return found;
}

class UploadsScanCrash : public ::testing::TestWithParam<bool> {};

TEST_P(UploadsScanCrash, AFolderKilledWhilePlannedIsOfferedAndPlannedAgainWithEveryFileOnce) {
  const bool resume = GetParam();
  velun_test::TestService service;
  json seeded_files = json::array();
  for (int i = 0; i < already_there; ++i) seeded_files.push_back({{"file", name_of(i)}, {"content", "cloud " + name_of(i)}});
  const json seeded = control(
      service, "POST", "/reset",
      {{"accounts",
        {{{"id", user},
          {"email", "scan@velun.test"},
          {"token", "tok"},
          {"tree", {{{"folder", "Docs"}, {"children", {{{"folder", "Big"}, {"children", seeded_files}}}}}}}}}}});
  const json& ids = seeded["accounts"][0]["ids"];
  const ServiceTrust trust(service, "scan-crash");
  const std::vector<std::string> args = trust.harness_args();
  Desktop desktop;
  const fs::path big = desktop.root() / "files/Big";
  fs::create_directories(big);
  for (int i = 0; i < files; ++i) std::ofstream(big / name_of(i)) << "local " << name_of(i) << "\n";

  // Planning lists the target folder once per file: the 501st listing is
  // held. Upload bodies are held too, so no record ends before the kill.
  const json listing_rule =
      control(service, "POST", "/faults", {{"method", "GET"}, {"path", "/items"}, {"skip", 500}, {"hold", true}});
  const json body_rule = control(service, "POST", "/faults", {{"method", "PUT"}, {"prefix", "/storage/o/"}, {"hold", true}});

  auto app = desktop.start_test_flavour(args);
  wait_until_painted(*app);
  const std::string script = read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/uploads_scan_crash_test.js");
  ASSERT_FALSE(script.empty());
  // The retry uploads some 2,000 files, one journalled upload each.
  const auto page = [&](json input, std::chrono::milliseconds limit = std::chrono::minutes(4)) {
    input["userId"] = user;
    return app->eval(page_waits + "const input = " + input.dump() + ";\n" + script, limit);
  };
  const auto ok = [&](const json& answer) { return answer.is_object() && !answer.contains("failedAt"); };

  ASSERT_EQ(page({{"step", "plan"}, {"docsId", ids["Docs"]}, {"folder", big.string()}}), true) << app->stderr_text();
  const std::string listing_id = std::to_string(listing_rule.at("id").get<int>());
  const json held = control(service, "GET", "/faults/" + listing_id + "/wait?held=1&timeoutMs=120000");
  ASSERT_EQ(held.value("held", 0), 1) << held.dump();
  const json before = page({{"step", "journal"}});
  ASSERT_TRUE(ok(before)) << before.dump();
  // Groups were journalled, the planning is still recorded as under way.
  ASSERT_GE(before["paths"].size(), 200u) << before.dump();
  EXPECT_EQ(before["intents"], 1);

  const json process = app->request({{"process", true}});
  ASSERT_TRUE(process.value("ok", false)) << process.dump();
  ::kill(process["value"]["pid"].get<pid_t>(), SIGKILL);
  ASSERT_TRUE(app->wait_exit(std::chrono::seconds(10)).has_value());
  app.reset();
  // The service answers again; what the killed process left held goes on
  // to a closed connection.
  control(service, "DELETE", "/faults");
  const json reserved_at_kill = control(service, "GET", "/state")["reservations"];
  EXPECT_FALSE(reserved_at_kill.empty()) << "the kill came before any upload was reserved";

  app = desktop.start_test_flavour(args);
  wait_until_painted(*app);
  const json restarted = page({{"step", "restart"}});
  ASSERT_TRUE(ok(restarted)) << restarted.dump();
  // Every record written before the kill is offered, and nothing else.
  EXPECT_EQ(restarted["paths"], before["paths"]);
  int interrupted = 0;
  for (const auto& batch : restarted["batches"]) {
    for (const auto& entry : batch["entries"]) {
      if (entry["error"] != "upload_scan_incomplete") continue;
      ++interrupted;
      EXPECT_EQ(entry["status"], "failed");
      EXPECT_TRUE(entry["retryable"].get<bool>());
    }
  }
  EXPECT_EQ(interrupted, 1) << restarted["batches"].dump();

  if (resume) {
    // The records are resumed and, while they still run, the batch is retried:
    // it must not plan again what the journal already uploads.
    const json resumed = page({{"step", "resume"}});
    ASSERT_TRUE(ok(resumed)) << resumed.dump() << "\n" << app->stderr_text();
  } else {
    // Discard: no record, no reservation, no temporary.
    const json discarded = page({{"step", "discard"}});
    ASSERT_TRUE(ok(discarded)) << discarded.dump() << "\n" << app->stderr_text();
    EXPECT_EQ(discarded["unfinished"], 0);
    EXPECT_EQ(discarded["paths"], json::array());
    const json state = control(service, "GET", "/state");
    EXPECT_TRUE(state["reservations"].empty()) << state["reservations"].dump();
    EXPECT_EQ(temporaries(desktop.cache_dir()), std::vector<std::string>{});
    EXPECT_EQ(temporaries(desktop.data_dir()), std::vector<std::string>{});
  }

  // The retry plans the whole folder again and hides the batch; the files
  // already in the cloud are skipped.
  const json retried = page({{"step", "retry"}}, std::chrono::minutes(15));
  ASSERT_TRUE(ok(retried)) << retried.dump() << "\n" << app->stderr_text();
  EXPECT_EQ(retried["paths"], json::array());
  EXPECT_EQ(retried["intents"], 0);
  EXPECT_EQ(retried["batches"], json::array()) << "the interrupted batch is still shown";
  EXPECT_EQ(retried["notDone"], json::array()) << retried["notDone"].dump();
  const json names = page({{"step", "listing"}, {"folderId", ids["Docs/Big"]}});
  ASSERT_TRUE(names.is_array()) << names.dump();
  std::map<std::string, int> copies;
  for (const auto& name : names) ++copies[name.get<std::string>()];
  EXPECT_EQ(copies.size(), static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) EXPECT_EQ(copies[name_of(i)], 1) << name_of(i);
  EXPECT_TRUE(control(service, "GET", "/state")["reservations"].empty());
}

INSTANTIATE_TEST_SUITE_P(AfterTheRestart, UploadsScanCrash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Resumed" : "Discarded"; });

}  // namespace
}  // namespace window_test
