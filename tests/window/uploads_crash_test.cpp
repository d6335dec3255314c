// The upload journal across crashes: the application is killed (SIGKILL) at
// seeded random moments of an encrypted multipart upload, and after each
// restart the page reads the journal, checks that it holds a state an upload
// may be in, and resumes each record through the engine. The upload ends
// stored once, its content decrypts to the original, and no reservation is
// left pending on the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "keyring_desktop.hpp"
#include "service_control.hpp"
#include "support/test_service.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "7d1a3e4f-9b5c-4fa0-8c8d-3e4f5a6b7c8d";
constexpr int runs = 8;

TEST(UploadsCrash, AnEncryptedMultipartUploadSurvivesKillsAtRandomMoments) {
  velun_test::TestService service;
  const json seeded = control(service, "POST", "/reset",
                              {{"accounts", {{{"id", user},
                                              {"email", "crash@velun.test"},
                                              {"token", "tok"},
                                              {"tree", json::array({{{"folder", "Private"}, {"privacyLevel", "private"}}})}}}}});
  const std::string folder_id = seeded["accounts"][0]["ids"]["Private"];
  control(service, "POST", "/settings", {{"partSize", 1 << 20}});

  const fs::path ca = fs::temp_directory_path() / ("velun-crash-ca-" + std::to_string(getpid()) + ".pem");
  std::ofstream(ca) << service.ca_pem();
  const std::string harness = VELUN_HARNESS_DIR;
  const std::vector<std::string> args = {"--asset-dir", harness, "--index", harness + "/harness.html",
                                         "--service-connect-to",
                                         "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()),
                                         "--service-ca", ca.string()};
  KeyringDesktop computer(args);
  const fs::path root = computer.desktop.root();
  const fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  const fs::path source = root / "files/big.bin";
  fs::create_directories(source.parent_path());
  std::string original((101u << 20) + 4321, '\0');
  {
    std::mt19937 random(5);
    for (auto& byte : original) byte = static_cast<char>(random());
    std::ofstream(source, std::ios::binary) << original;
  }
  const std::string script = read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/uploads_crash_test.js");
  ASSERT_FALSE(script.empty());
  const auto step = [&](const std::string& name, bool make_key, bool wait) {
    const json input = {{"userId", user},
                        {"folderId", folder_id},
                        {"file", {{"path", source.string()}, {"name", name}}},
                        {"makeKey", make_key},
                        {"wait", wait}};
    return computer.app->eval(page_waits + "const input = " + input.dump() + ";\n" + script, std::chrono::minutes(4));
  };
  const auto kill_and_restart = [&] {
    const json process = computer.app->request({{"process", true}});
    ASSERT_TRUE(process.value("ok", false)) << process.dump();
    ::kill(process["value"]["pid"].get<pid_t>(), SIGKILL);
    ASSERT_TRUE(computer.app->wait_exit(std::chrono::seconds(10)).has_value());
    computer.app.reset();
    computer.app = computer.desktop.start_test_flavour(args);
    wait_until_painted(*computer.app);
  };

  // Each run uploads a file of its own, is killed once at a seeded moment
  // between the start and about the end of the upload, and then resumes it
  // to the end from what the journal held.
  std::mt19937 moments(20261217);
  std::uniform_int_distribution<int> delay_ms(0, 1800);
  for (int run = 0; run < runs; ++run) {
    const std::string name = "big-" + std::to_string(run) + ".bin";
    const json started = step(name, run == 0, false);
    ASSERT_TRUE(started.is_object() && !started.contains("failedAt")) << started.dump() << "\n"
                                                                      << computer.app->stderr_text();
    const int delay = delay_ms(moments);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill_and_restart();
    const json resumed = step(name, false, true);
    ASSERT_TRUE(resumed.is_object() && !resumed.contains("failedAt")) << resumed.dump() << "\n"
                                                                      << computer.app->stderr_text();
    std::printf("run %d: killed after %d ms, the journal held %s\n", run, delay,
                resumed["moment"].get<std::string>().c_str());
    EXPECT_TRUE(resumed["problems"].empty()) << "run " << run << ": " << resumed.dump();
    for (const auto& row : resumed["rows"]) EXPECT_EQ(row["status"], "done") << resumed.dump();
    EXPECT_TRUE(resumed["journal"].empty()) << resumed.dump();
    EXPECT_EQ(resumed["copies"], 1) << "run " << run << " stored the upload other than once";
    EXPECT_TRUE(read_bytes(resumed["path"].get<std::string>()) == original) << "run " << run << ": content differs";
    fs::remove(resumed["path"].get<std::string>());
  }
  fs::remove(ca);

  const json state = control(service, "GET", "/state");
  ASSERT_TRUE(state.contains("reservations")) << state.dump();
  for (const auto& reservation : state["reservations"]) {
    ADD_FAILURE() << "a reservation is left pending: " << reservation.dump();
  }
  // Ciphertexts the journal no longer names are swept at a later start
  // once they are a day old; report how many a kill left.
  int orphans = 0;
  if (fs::exists(computer.desktop.cache_dir())) {
    for (const auto& entry : fs::recursive_directory_iterator(computer.desktop.cache_dir())) {
      orphans += entry.path().filename().string().ends_with(".velun-enc");
    }
  }
  std::printf("ciphertexts left by kills: %d\n", orphans);
}

}  // namespace
}  // namespace window_test
