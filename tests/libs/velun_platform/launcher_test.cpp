// The launcher against a desktop of the test's own: a recording
// application set as the default for text files, folders and https links
// (it makes a folder named after what it was given: the path of a local
// file, the URL of a link), and a stand-in file manager on the session bus.
// The desktop's application lists are read once per process, so the cases
// that open something run in fresh processes.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "../../support/file_manager.hpp"
#include "scratch.hpp"
#include "velun_platform/launcher.hpp"

namespace {

namespace fs = std::filesystem;
namespace launcher = velun_platform::launcher;

TEST(Launcher, FileUrisEncodeEveryByteThatNeedsIt) {
  EXPECT_EQ(launcher::file_uri("/home/u/-n report.pdf"), "file:///home/u/-n%20report.pdf");
  EXPECT_EQ(launcher::file_uri("/tmp/a#b?c%d"), "file:///tmp/a%23b%3Fc%25d");
  EXPECT_EQ(launcher::file_uri(fs::path(std::string("/tmp/z\xff"))), "file:///tmp/z%FF");
  for (const fs::path& refused : {fs::path("relative/file"), fs::path(""), fs::path(std::string("/a\0b", 4))}) {
    const auto uri = launcher::file_uri(refused);
    ASSERT_FALSE(uri) << refused;
    EXPECT_EQ(uri.error().kind, launcher::Error::Kind::refused);
  }
  EXPECT_EQ(launcher::open_file("relative").error().kind, launcher::Error::Kind::refused);
  EXPECT_EQ(launcher::reveal("relative").error().kind, launcher::Error::Kind::refused);
}

TEST(Launcher, OnlyHttpsUrlsAreOpened) {
  for (const std::string url : {"http://example.com/", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/",
                                "https://", "https:///path", "", "example.com", "velun:open?x=1"}) {
    const auto opened = launcher::open_url(url);
    ASSERT_FALSE(opened) << url;
    EXPECT_EQ(opened.error().kind, launcher::Error::Kind::refused) << url;
  }
}

// A document is opened only when its bytes are of its name's type and
// that type is not a program.
TEST(Launcher, DocumentsWhoseContentIsAProgramAreRefused) {
  const platform_test::Scratch scratch;
  const struct {
    const char* name;
    std::string bytes;
    bool opens;
  } cases[] = {
      {"invoice.xyz", std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff", 14), false},
      {"notes.xyz", "#!/bin/sh\necho hi\n", false},
      {"notes.xyz.txt", "#!/bin/sh\necho hi\n", true},
      {"data.xyz", "plain words\n", false},
      {"run.sh", "echo hi\n", false},
      {"entry.desktop", "[Desktop Entry]\nExec=sh\n", false},
      {"report.pdf", "%PDF-1.4\n", true},
      {"note.txt", "text\n", true},
  };
  for (const auto& one : cases) {
    const fs::path file = scratch / one.name;
    std::ofstream(file, std::ios::binary) << one.bytes;
    const auto checked = launcher::check_document(file);
    EXPECT_EQ(checked.has_value(), one.opens) << one.name;
    if (!checked) {
      EXPECT_EQ(checked.error().kind, launcher::Error::Kind::refused) << one.name;
    }
    if (!one.opens) {
      EXPECT_EQ(launcher::open_document(file).error().kind, launcher::Error::Kind::refused) << one.name;
    }
  }
  EXPECT_EQ(launcher::check_document("relative.txt").error().kind, launcher::Error::Kind::refused);
  EXPECT_EQ(launcher::check_document(scratch / "missing.txt").error().kind, launcher::Error::Kind::failed);
}

// A desktop in a scratch folder whose default application for text files,
// folders, https links and the trash records what it is given under recorded/.
class RecordingDesktop {
 public:
  RecordingDesktop() {
    fs::create_directories(scratch_ / "data/applications");
    fs::create_directories(scratch_ / "config");
    std::ofstream(scratch_ / "data/applications/velun-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\n"
        << "Exec=/usr/bin/mkdir -p " << (scratch_ / "recorded").string() << "/%u\n"
        << "MimeType=text/plain;inode/directory;x-scheme-handler/https;x-scheme-handler/trash;\n";
    std::ofstream(scratch_ / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=velun-test-recorder.desktop\n"
        << "inode/directory=velun-test-recorder.desktop\nx-scheme-handler/https=velun-test-recorder.desktop\n"
        << "x-scheme-handler/trash=velun-test-recorder.desktop\n";
  }

  // Points this process's desktop here; call before anything asks GIO.
  void use() const {
    setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
  }

  // Waits until the recorder has made the folder for what it was given (a
  // bounded wait for a process the desktop starts on its own).
  bool recorded(const fs::path& relative) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(scratch_ / "recorded" / relative)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  const platform_test::Scratch& scratch() const { return scratch_; }

 private:
  platform_test::Scratch scratch_;
};

TEST(Launcher, FilesHttpsLinksAndTheTrashGoToTheDesktopsDefaultApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RecordingDesktop desktop;
  const fs::path note = desktop.scratch() / "note.txt";
  std::ofstream(note) << "text";
  EXPECT_EXIT(
      {
        desktop.use();
        const bool file = launcher::open_file(note).has_value() &&
                          desktop.recorded(note.relative_path());
        const fs::path document = desktop.scratch() / "document.txt";
        std::ofstream(document) << "text";
        const bool opened = launcher::open_document(document).has_value() &&
                            desktop.recorded(document.relative_path());
        const bool link = launcher::open_url("https://example.com/page").has_value() &&
                          desktop.recorded("https:/example.com/page");
        const bool trash = launcher::open_trash().has_value() && desktop.recorded("trash:");
        std::exit(file && opened && link && trash ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// First with no file manager on the bus, where reveal opens the item's
// folder; then with the stand-in, which is asked to show the item itself.
// One test, so that parallel runs never meet on the bus name.
TEST(Launcher, RevealAsksTheFileManagerElseOpensTheFolder) {
  if (!velun_test::session_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  if (velun_test::file_manager_activatable()) GTEST_SKIP() << "this session bus starts a real file manager";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RecordingDesktop desktop;
  const fs::path folder = desktop.scratch() / "downloads";
  fs::create_directories(folder);
  const fs::path item = folder / "report 1.pdf";
  std::ofstream(item) << "pdf";
  EXPECT_EXIT(
      {
        desktop.use();
        const bool no_manager = !launcher::show_item(item);
        const bool revealed = launcher::reveal(item).has_value() && desktop.recorded(folder.relative_path());
        std::exit(no_manager && revealed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  velun_test::FileManager manager;
  ASSERT_TRUE(manager.ready());
  ASSERT_TRUE(launcher::show_item(item));
  ASSERT_TRUE(launcher::reveal(item));
  const std::string uri = *launcher::file_uri(item);
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{uri, uri}));
}

}  // namespace
