// The update flow in the real window, end to end: the application runs from
// a user-owned install layout of the test's own (<prefix>/velun/<version>/
// velun, a copy of the test flavour, and the link "current"); the local
// stand-in offers a newer release whose archive the test signed with a key
// of its own, given to the test flavour in place of the built-in one. The
// page's update notice appears, Install installs the archive as the new
// version, and Restart runs it: the new version leaves a marker, goes on as
// the test flavour under the test's control, and holds the single-instance
// lock, while the old program image is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keyring_desktop.hpp"
#include "libs/velun_shell/update_fixtures.hpp"
#include "service_control.hpp"
#include "support/temp_folder.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* new_version = "999.0.0";
constexpr const char* archive_path = "/releases/velun-999.0.0.tar.gz";

std::string build_arch() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x86_64";
#endif
}

// Whether the process holds an open descriptor of the file.
bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code error;
  const fs::path wanted = fs::canonical(file, error);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored) == wanted) return true;
  }
  return false;
}

class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The running version: the test flavour, copied where an installed
    // program lives.
    const fs::path running = root() / VELUN_VERSION;
    fs::create_directories(running);
    fs::copy_file(VELUN_TEST_BINARY, running / "velun");
    fs::permissions(running / "velun", fs::perms(0755));
    fs::create_directory_symlink(VELUN_VERSION, root() / "current");
  }

  fs::path root() const { return prefix_.path() / "velun"; }
  fs::path marker() const { return prefix_.path() / "new-version-started"; }

  // The new version: it writes its process id to the marker, then goes on
  // as the test flavour with the arguments it was started with.
  std::string release_archive() const {
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$$\" > '" + marker().string() + ".part' && mv '" +
                               marker().string() + ".part' '" + marker().string() + "'\nexec '" +
                               std::string(VELUN_TEST_BINARY) + "' \"$@\"\n";
    return update_test::tar_gz({update_test::file("velun", script, 0755)});
  }

  // The stand-in offers the release on the check of the running version
  // and serves its archive.
  void offer(const std::string& archive) {
    const std::string arch = build_arch();
    const std::string url = origin() + archive_path;
    const json manifest = {
        {"version", new_version},
        {"notes", "Faster uploads"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-" + arch,
           {{"url", url},
            {"signature", key_.signature(archive, std::string("velun ") + new_version + " linux-" + arch)}}}}}};
    service_.script(json{{"method", "GET"},
                         {"path", "/v1/check/linux/" + arch + "/" + VELUN_VERSION},
                         {"reply", {{"status", 200}, {"body", manifest.dump()}}}}
                        .dump());
    service_.script(json{{"method", "GET"},
                         {"path", archive_path},
                         {"reply", {{"status", 200}, {"bodyBase64", update_test::base64(archive)}}}}
                        .dump());
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(service_.https_port()); }

  std::vector<std::string> args() const {
    auto all = trust_.args();
    all.insert(all.end(), {"--update-origin", origin(), "--updater-pubkey", key_.pubkey()});
    return all;
  }

  velun_test::TempFolder prefix_;
  velun_test::TestService service_;
  ServiceTrust trust_{service_, "update"};
  update_test::SigningKey key_;
};

TEST_F(UpdateWindow, TheNoticeInstallsTheReleaseAndRestartRunsTheNewVersionWhichHoldsTheLock) {
  offer(release_archive());
  KeyringDesktop computer(args(), (root() / VELUN_VERSION / "velun").string());
  Process& app = *computer.app;
  const pid_t pid = app.pid();

  // The first check comes 10 s after the page started; the sign-in screen
  // shows what it found.
  const json installed = app.eval(
      page_waits +
          "await loaded();"
          "const button = (text) => [...document.querySelectorAll('.update-notice button')]"
          "  .find((b) => b.textContent.trim() === text && !b.disabled);"
          "(await wait(() => button('Install'), 'the offered update')).click();"
          "const offered = document.querySelector('.update-notice').textContent;"
          "await wait(() => button('Restart'), 'the installed update');"
          "return {offered, ready: document.querySelector('.update-notice').textContent};",
      std::chrono::seconds(120));
  EXPECT_NE(installed.value("offered", "").find(new_version), std::string::npos) << installed.dump();
  EXPECT_NE(installed.value("ready", "").find("Update ready"), std::string::npos) << installed.dump();
  // Installed beside the running version, which stays as it was.
  EXPECT_EQ(fs::read_symlink(root() / "current"), new_version);
  EXPECT_TRUE(fs::exists(root() / new_version / "velun"));
  EXPECT_TRUE(fs::equivalent(fs::canonical("/proc/" + std::to_string(pid) + "/exe"), root() / VELUN_VERSION / "velun"));
  EXPECT_FALSE(fs::exists(marker()));

  // The answer to the click may never leave: the program image ends.
  ASSERT_TRUE(app.send(json{{"id", 1000000}, {"eval", "[...document.querySelectorAll('.update-notice button')]"
                                                        ".find((b) => b.textContent.trim() === 'Restart').click();"
                                                        "return true;"}}
                           .dump()));
  const std::string started = wait_file(marker(), [](const std::string& text) { return !text.empty(); });
  EXPECT_EQ(started, std::to_string(pid) + "\n") << app.stderr_text();

  // The new version is the test flavour again, under the test's control:
  // ready a second time, its page loaded.
  int readies = 0;
  ASSERT_TRUE(app.wait_report([&](const json& report) {
    if (report.value("event", "") == "ready") ++readies;
    return readies == 2 && report.value("event", "") == "page-load" && report.value("phase", "") == "finished";
  })) << app.stderr_text();
  EXPECT_EQ(app.eval("return document.title;"), "Velun");
  EXPECT_EQ(app.pid(), pid);
  EXPECT_TRUE(app.running());
  // The old program image has ended: the process runs another program now.
  EXPECT_TRUE(fs::equivalent(fs::canonical("/proc/" + std::to_string(pid) + "/exe"), VELUN_TEST_BINARY));

  // The lock is held, by the new program.
  const fs::path lock = computer.desktop.data_dir() / "download-temps.lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << lock;
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "nobody holds the single-instance lock";
  ::close(fd);
  EXPECT_TRUE(holds_open(pid, lock));
  EXPECT_EQ(app.stderr_text().find("Inna instancja"), std::string::npos) << app.stderr_text();
}

}  // namespace
}  // namespace window_test
