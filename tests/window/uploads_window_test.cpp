// The page's upload pipeline in the real window against the local service:
// a plain file as one body, an encrypted 101 MiB file in 1 MiB parts (two
// windows of part URLs), an encrypted file with a newer version and a
// restore of its first one, and a plain file whose PUT answer the service
// drops after storing it (the next try meets 412 and completes). Each is
// downloaded back byte for byte; no ciphertext or staged version file is
// left, and the journal is empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "keyring_desktop.hpp"
#include "service_control.hpp"
#include "support/test_service.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "6c0f2d3e-8a4b-4e9f-8b7c-2d3e4f5a6b7c";

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(UploadsWindow, UploadsVersionsAndARestoreComeBackByteForByte) {
  velun_test::TestService service;
  const json seeded = control(service, "POST", "/reset",
                              {{"accounts", {{{"id", user},
                                              {"email", "uploads@velun.test"},
                                              {"token", "tok"},
                                              {"tree", json::array({{{"folder", "Plain"}},
                                                                    {{"folder", "Private"}, {"privacyLevel", "private"}}})}}}}});
  const json& ids = seeded["accounts"][0]["ids"];
  control(service, "POST", "/settings", {{"partSize", 1 << 20}});
  // The first PUT of all (the "dropped" file, uploaded first) is stored, then its answer is lost.
  control(service, "POST", "/faults", {{"method", "PUT"}, {"prefix", "/storage/o/"}, {"times", 1}, {"drop", "after"}});

  const fs::path ca = fs::temp_directory_path() / ("velun-uploads-ca-" + std::to_string(getpid()) + ".pem");
  std::ofstream(ca) << service.ca_pem();
  const std::string harness = VELUN_HARNESS_DIR;
  KeyringDesktop computer({"--asset-dir", harness, "--index", harness + "/harness.html", "--service-connect-to",
                           "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()), "--service-ca",
                           ca.string()});
  const fs::path root = computer.desktop.root();
  const fs::path downloads = root / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";

  const fs::path files = root / "files";
  fs::create_directories(files);
  const std::map<std::string, std::string> contents = {
      {"plain.bin", random_bytes(300'000, 1)},
      {"big.bin", random_bytes((101u << 20) + 12'345, 2)},
      {"dropped.bin", random_bytes(70'000, 3)},
      {"report.bin", random_bytes(90'000, 4)},
      {"report-newer.bin", random_bytes(91'000, 5)},
  };
  for (const auto& [name, bytes] : contents) std::ofstream(files / name, std::ios::binary) << bytes;
  const auto file = [&](const std::string& name) { return json{{"path", (files / name).string()}, {"name", name}}; };

  const json input = {{"userId", user},
                      {"plainFolderId", ids["Plain"]},
                      {"privateFolderId", ids["Private"]},
                      {"plain", file("plain.bin")},
                      {"big", file("big.bin")},
                      {"dropped", file("dropped.bin")},
                      {"report", file("report.bin")},
                      {"reportNewer", file("report-newer.bin")}};
  const std::string script = read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/uploads_window_test.js");
  ASSERT_FALSE(script.empty());
  const json seen = computer.app->eval(page_waits + "const input = " + input.dump() + ";\n" + script, std::chrono::minutes(4));
  fs::remove(ca);
  ASSERT_TRUE(seen.is_object() && !seen.contains("failedAt")) << seen.dump() << "\n" << computer.app->stderr_text();

  EXPECT_EQ(read_bytes(seen["paths"]["plain"].get<std::string>()), contents.at("plain.bin"));
  EXPECT_EQ(read_bytes(seen["paths"]["big"].get<std::string>()), contents.at("big.bin"));
  EXPECT_EQ(read_bytes(seen["paths"]["dropped"].get<std::string>()), contents.at("dropped.bin"));
  EXPECT_EQ(read_bytes(seen["paths"]["restored"].get<std::string>()), contents.at("report.bin"));
  EXPECT_EQ(seen["newer"], "uploaded");
  EXPECT_EQ(seen["restored"]["status"], "uploaded");
  EXPECT_EQ(seen["restored"]["versionCount"], 3);
  EXPECT_EQ(seen["restored"]["encrypted"], true);
  EXPECT_EQ(seen["big"]["sent"], seen["big"]["size"]);
  EXPECT_TRUE(seen["journal"].empty()) << seen["journal"].dump();
  for (const auto& row : seen["rows"]) EXPECT_EQ(row["status"], "done") << row.dump();

  // The big file's part URLs came in two windows of 100 and 2.
  EXPECT_EQ(control(service, "GET", "/requests?path=/uploads/" + seen["bigFileId"].get<std::string>() + "/parts").size(),
            2u);
  // The dropped answer made a second PUT of that file, which found the object stored.
  std::size_t dropped_puts = 0;
  for (const auto& request : control(service, "GET", "/requests?path=/storage/o/c%252F" +
                                                       seen["droppedContentId"].get<std::string>())) {
    dropped_puts += request["method"] == "PUT";
  }
  EXPECT_EQ(dropped_puts, 2u);

  // No ciphertext or staged version is left anywhere in the computer's folders.
  for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".velun-enc") || name.ends_with(".velun-version")) << entry.path();
  }
}

}  // namespace
}  // namespace window_test
