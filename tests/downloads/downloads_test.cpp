// Opening and showing downloads: the location check and its refusals over
// a Downloads folder that a temporary desktop configuration names, then
// the real desktop: a recording application that is the default for PDF
// files and folders, and a stand-in file manager on a private session bus.
#include "downloads/downloads.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <expected>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_manager.hpp"
#include "support/temp_folder.hpp"

namespace {

// The error of a result, "" when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

namespace fs = std::filesystem;
namespace downloads = velun_lib::downloads;
using velun_test::TempFolder;

// This process's desktop: its configuration names the Downloads folder
// "Fetched" (not the default name), and a recording application, made the
// default for PDF files and folders, makes a folder under recorded/ named
// after the path it is given. Set up before anything asks GLib, which reads
// these once per process.
class Desktop : public ::testing::Environment {
 public:
  static const TempFolder& home() {
    static const TempFolder folder;
    return folder;
  }
  static fs::path downloads() { return home() / "Fetched"; }
  static fs::path recorded() { return home() / "recorded"; }

  void SetUp() override {
    const auto& root = home();
    root.folder("Fetched");
    root.file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
    root.file("config/mimeapps.list",
              "[Default Applications]\napplication/pdf=velun-test-recorder.desktop\n"
              "inode/directory=velun-test-recorder.desktop\n");
    root.file("data/applications/velun-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/usr/bin/mkdir -p " + recorded().string() +
                  "/%f\nMimeType=application/pdf;inode/directory;\n");
    setenv("HOME", root.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
};
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// Records what it is asked to open and show.
class RecordingLauncher final : public velun_lib::transfer::Launcher {
 public:
  bool open_file(const fs::path& path) override {
    opened.push_back(path);
    return opens;
  }
  bool show_item(const fs::path& path) override {
    shown.push_back(path);
    return shows;
  }
  std::vector<fs::path> opened;
  std::vector<fs::path> shown;
  bool opens = true;
  bool shows = true;
};

fs::path make_file(const fs::path& path) {
  std::ofstream(path) << "%PDF-1.4\n";
  return path;
}

fs::path with_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Downloads, TheFolderIsTheOneTheDesktopNames) {
  ASSERT_TRUE(downloads::downloads());
  EXPECT_EQ(*downloads::downloads(), Desktop::downloads());
}

// Every path the check refuses, for both commands, and nothing handed on.
TEST(Downloads, OnlyRegularFilesDirectlyInDownloadsPassTheCheck) {
  TempFolder root;
  const fs::path folder = root.folder("Downloads");
  const fs::path pdf = make_file(folder / "report.pdf");
  make_file(root.folder("Downloads/sub") / "inner.pdf");
  make_file(root / "elsewhere.pdf");
  fs::create_symlink(pdf, folder / "link.pdf");
  fs::create_symlink(root / "elsewhere.pdf", folder / "outside.pdf");
  const fs::path relative = fs::relative(pdf, fs::current_path());

  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {relative.string(), "invalid_download_destination"},
      {"Downloads/report.pdf", "invalid_download_destination"},
      {"~/Downloads/report.pdf", "invalid_download_destination"},
      {(folder / "sub/inner.pdf").string(), "invalid_download_destination"},
      {(folder / "link.pdf").string(), "invalid_download_destination"},
      {(folder / "outside.pdf").string(), "invalid_download_destination"},
      {(folder / "sub").string(), "invalid_download_destination"},
      {(root / "elsewhere.pdf").string(), "invalid_download_destination"},
      {(folder / "gone.pdf").string(), "file_io"},
      // A path through a folder below Downloads and back still names a file
      // directly in it.
      {(folder / "sub/../report.pdf").string(), ""},
  };
  for (const auto& c : cases) {
    RecordingLauncher launcher;
    const auto opened = downloads::open_download(folder, c.path, launcher);
    const auto revealed = downloads::reveal_download(folder, c.path, launcher);
    if (c.error.empty()) {
      EXPECT_TRUE(opened) << c.path;
      EXPECT_TRUE(revealed) << c.path;
      EXPECT_EQ(launcher.opened, std::vector<fs::path>{pdf}) << c.path;
      EXPECT_EQ(launcher.shown, std::vector<fs::path>{pdf}) << c.path;
      continue;
    }
    EXPECT_EQ(error_of(opened), c.error) << c.path;
    EXPECT_EQ(error_of(revealed), c.error) << c.path;
    EXPECT_TRUE(launcher.opened.empty() && launcher.shown.empty()) << c.path;
  }
}

// Files that could run code, or say nothing of their type, are shown but
// never opened: by name, by execute bit, or by content the desktop would
// pick a program's handler for when the name does not settle the type.
TEST(Downloads, FilesThatCouldRunCodeAreRevealedButNeverOpened) {
  TempFolder root;
  const fs::path folder = root.folder("Downloads");
  const fs::path executable_pdf = make_file(folder / "report.pdf");
  fs::permissions(executable_pdf, fs::perms::owner_exec, fs::perm_options::add);
  const fs::path others_exec = make_file(folder / "photo.jpg");
  fs::permissions(others_exec, fs::perms::others_exec, fs::perm_options::add);
  for (const fs::path& file : {make_file(folder / "README"), make_file(folder / "setup.PKG"),
                               make_file(folder / "app.desktop"), make_file(folder / "tool.AppImage"),
                               make_file(folder / "name."), executable_pdf,
                               others_exec, with_bytes(folder / "invoice.xyz", std::string("MZ\x90\0\3\0\0\0", 8)),
                               with_bytes(folder / "notes.xyz", "#!/bin/sh\necho hi\n")}) {
    RecordingLauncher launcher;
    EXPECT_EQ(error_of(downloads::open_download(folder, file.string(), launcher)), "download_open_refused")
        << file;
    EXPECT_TRUE(downloads::reveal_download(folder, file.string(), launcher)) << file;
    EXPECT_TRUE(launcher.opened.empty()) << file;
    EXPECT_EQ(launcher.shown.size(), 1u) << file;
  }
}

TEST(Downloads, LauncherFailuresAndTheFolderFallback) {
  TempFolder root;
  const fs::path folder = root.folder("Downloads");
  const fs::path pdf = make_file(folder / "report.pdf");
  RecordingLauncher launcher;
  launcher.opens = false;
  EXPECT_EQ(error_of(downloads::open_download(folder, pdf.string(), launcher)), "download_open_failed");
  // Without a file manager the folder is opened; showing reports nothing else.
  launcher.shows = false;
  EXPECT_TRUE(downloads::reveal_download(folder, pdf.string(), launcher));
  EXPECT_EQ(launcher.opened, (std::vector<fs::path>{pdf, folder}));
  // A path that is no UTF-8 cannot be made a file URL.
  const fs::path odd = make_file(folder / "caf\xe9.pdf");
  EXPECT_EQ(error_of(downloads::open_download(folder, odd.string(), launcher)), "invalid_download_destination");
  EXPECT_EQ(error_of(downloads::reveal_download(folder, odd.string(), launcher)), "invalid_download_destination");
}

TEST(Downloads, AMissingDownloadsFolder) {
  TempFolder root;
  const fs::path pdf = make_file(root / "report.pdf");
  RecordingLauncher launcher;
  EXPECT_EQ(error_of(downloads::open_download(root / "Downloads", pdf.string(), launcher)),
            "download_dir_missing");
  EXPECT_EQ(error_of(downloads::reveal_download(root / "Downloads", pdf.string(), launcher)),
            "download_dir_missing");
  // The commands, with the configured folder gone for a moment.
  fs::rename(Desktop::downloads(), Desktop::home() / "Moved");
  EXPECT_EQ(error_of(downloads::commands::download_reveal(pdf.string())), "download_dir_missing");
  fs::rename(Desktop::home() / "Moved", Desktop::downloads());
}

// A session bus of the test's own, so that no other test's stand-in file
// manager, nor a real one, answers on it. Removed with the test.
class PrivateBus {
 public:
  PrivateBus() {
    const TempFolder& home = Desktop::home();
    // The session bus's own policy, without its service folders.
    const fs::path config = home.file(
        "bus.conf", "<busconfig><type>session</type><listen>unix:tmpdir=" + home.path().string() +
                        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                        "<allow own=\"*\"/></policy></busconfig>");
    const std::string argument = "--config-file=" + config.string();
    const gchar* argv[] = {"dbus-daemon", argument.c_str(), "--nofork", "--print-address=1", nullptr};
    daemon_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (daemon_ == nullptr) return;
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    gchar* address = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    g_object_unref(lines);
    if (address != nullptr) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
      ready_ = true;
    }
    g_free(address);
  }
  ~PrivateBus() {
    if (daemon_ == nullptr) return;
    g_subprocess_force_exit(daemon_);
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
  }
  bool ready() const { return ready_; }

 private:
  GSubprocess* daemon_ = nullptr;
  bool ready_ = false;
};

// Waits until the recording application has been started with path (a
// bounded wait for a process the desktop starts on its own).
bool recorded(const fs::path& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(Desktop::recorded() / path.relative_path())) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(Downloads, TheDesktopOpensAndShowsTheFile) {
  const PrivateBus bus;
  ASSERT_TRUE(bus.ready());
  const fs::path pdf = make_file(Desktop::downloads() / "report 1.pdf");
  ASSERT_TRUE(downloads::commands::download_open(pdf.string()));
  EXPECT_TRUE(recorded(pdf));

  // No file manager on the bus: the folder opens.
  ASSERT_TRUE(downloads::commands::download_reveal(pdf.string()));
  EXPECT_TRUE(recorded(Desktop::downloads()));

  velun_test::FileManager manager;
  ASSERT_TRUE(manager.ready());
  ASSERT_TRUE(downloads::commands::download_reveal(pdf.string()));
  EXPECT_EQ(manager.shown(), std::vector<std::string>{*downloads::macos::file_url(pdf)});
}

}  // namespace
