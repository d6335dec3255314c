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

// A desktop in a scratch folder whose default application for text files,
// folders and https links records what it is given under recorded/.
class RecordingDesktop {
 public:
  RecordingDesktop() {
    fs::create_directories(scratch_ / "data/applications");
    fs::create_directories(scratch_ / "config");
    std::ofstream(scratch_ / "data/applications/velun-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\n"
        << "Exec=/usr/bin/mkdir -p " << (scratch_ / "recorded").string() << "/%u\n"
        << "MimeType=text/plain;inode/directory;x-scheme-handler/https;\n";
    std::ofstream(scratch_ / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=velun-test-recorder.desktop\n"
        << "inode/directory=velun-test-recorder.desktop\nx-scheme-handler/https=velun-test-recorder.desktop\n";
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

TEST(Launcher, FilesAndHttpsLinksGoToTheDesktopsDefaultApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const RecordingDesktop desktop;
  const fs::path note = desktop.scratch() / "note.txt";
  std::ofstream(note) << "text";
  EXPECT_EXIT(
      {
        desktop.use();
        const bool file = launcher::open_file(note).has_value() &&
                          desktop.recorded(note.relative_path());
        const bool link = launcher::open_url("https://example.com/page").has_value() &&
                          desktop.recorded("https:/example.com/page");
        std::exit(file && link ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file manager on the session bus that records the items it is asked to
// show, served from a thread of its own.
class FileManager {
 public:
  FileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return owned_ || failed_; });
  }
  ~FileManager() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
      "</method></interface></node>";

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, false);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    guint owner = 0;
    if (bus != nullptr) {
      static const GDBusInterfaceVTable table{&FileManager::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &table, this,
                                        nullptr, nullptr);
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &FileManager::on_acquired, &FileManager::on_lost, this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    } else {
      note(false);
    }
    g_free(address);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  void note(bool owned) {
    std::lock_guard lock(mutex_);
    (owned ? owned_ : failed_) = true;
    changed_.notify_all();
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) { static_cast<FileManager*>(self)->note(true); }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) { static_cast<FileManager*>(self)->note(false); }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard lock(manager->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.push_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<std::string> shown_;
};

bool session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// A file manager that a session bus could start on demand would answer in
// place of the stand-in.
bool file_manager_activatable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  bool found = false;
  if (reply != nullptr) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name)) found = found || std::string_view(name) == "org.freedesktop.FileManager1";
    g_variant_iter_free(names);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return found;
}

// First with no file manager on the bus, where reveal opens the item's
// folder; then with the stand-in, which is asked to show the item itself.
// One test, so that parallel runs never meet on the bus name.
TEST(Launcher, RevealAsksTheFileManagerElseOpensTheFolder) {
  if (!session_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  if (file_manager_activatable()) GTEST_SKIP() << "this session bus starts a real file manager";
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

  FileManager manager;
  ASSERT_TRUE(manager.ready());
  ASSERT_TRUE(launcher::show_item(item));
  ASSERT_TRUE(launcher::reveal(item));
  const std::string uri = *launcher::file_uri(item);
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{uri, uri}));
}

}  // namespace
