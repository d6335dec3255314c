// The desktop's drag source under a display: a window with a web view is the
// source, xdotool is the hand, and a destination in a process of its own
// (velun_drag_target) takes one file by direct save or several as a URI
// list. The files' writes are small stand-ins: the promise writes are the
// drag-out core's (tests/file_drag).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/drag.hpp"
#include "velun_shell/runtime.hpp"
#include "window/file_drops.hpp"
#include "window/window_impl.hpp"

namespace velun_shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kTimeout = 30s;

// Runs the main loop until done() holds; false when the time ran out.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = kTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the loop now and then so that done() is looked at again.
  const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Runs xdotool with args to its end while the main loop keeps running (the
// drag's messages need it).
void hand(const std::vector<std::string>& args) {
  std::atomic<bool> finished = false;
  int status = -1;
  std::thread tool([&] {
    std::vector<gchar*> argv;
    std::string program = "xdotool";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                 nullptr);
    finished = true;
  });
  pump([&] { return finished.load(); });
  tool.join();
  ASSERT_EQ(status, 0) << "xdotool failed";
}

// The destination program, with the JSON lines it printed.
class DropTarget {
 public:
  DropTarget(const std::string& mode, const fs::path& folder, int x, int y) {
    std::vector<std::string> args = {VELUN_DRAG_TARGET, mode, folder.string(), std::to_string(x), std::to_string(y)};
    std::vector<gchar*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    gint out = -1;
    GError* error = nullptr;
    started_ = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                        &pid_, &in_, &out, nullptr, &error);
    if (error) g_error_free(error);
    if (!started_) return;
    channel_ = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel_, TRUE);
    watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &DropTarget::read, this);
  }
  ~DropTarget() {
    if (watch_) g_source_remove(watch_);
    if (channel_) g_io_channel_unref(channel_);
    if (in_ >= 0) close(in_);
    if (started_) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
  }
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Writes one command line to the destination's standard input.
  void tell(const std::string& command) {
    const std::string line = command + "\n";
    ASSERT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The first line with key, waiting for it.
  std::optional<json> line_with(const std::string& key) {
    std::optional<json> found;
    pump([&] {
      for (const auto& line : lines_) {
        if (line.contains(key)) found = line;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  static gboolean read(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* self = static_cast<DropTarget*>(data);
    gchar* text = nullptr;
    gsize length = 0;
    if ((condition & G_IO_IN) && g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) ==
                                     G_IO_STATUS_NORMAL && text) {
      self->lines_.push_back(json::parse(text, nullptr, false));
      g_free(text);

      return G_SOURCE_CONTINUE;
    }
    self->watch_ = 0;
    return G_SOURCE_REMOVE;
  }

  bool started_ = false;
  GPid pid_ = 0;
  gint in_ = -1;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  std::vector<json> lines_;
};

// The application as the drag source sees it: one window, "main", and a
// cache folder.
class WindowApp final : public AppHandle {
 public:
  explicit WindowApp(fs::path cache) : cache_(std::move(cache)), runtime_(Runtime::start(1, 1)) {}
  ~WindowApp() override { runtime_->stop(); }
  States& states() override { return states_; }
  Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<Channel> channel(const Caller&, std::uint64_t) override { return nullptr; }
  bool emit(const std::string&, const std::string&) override { return false; }
  bool emit_to(const std::string&, const std::string&, const std::string&) override { return false; }
  std::expected<fs::path, std::string> data_dir() override { return cache_; }
  std::expected<fs::path, std::string> cache_dir() override { return cache_; }
  std::shared_ptr<Window> window(const std::string& label) override {
    return label == "main" ? window_ : nullptr;
  }
  std::shared_ptr<detail::WindowImpl> window_;

 private:
  fs::path cache_;
  States states_;
  std::unique_ptr<Runtime> runtime_;
};

struct Writes {
  std::mutex mutex;
  std::vector<std::expected<std::string, std::string>> asked;
  std::vector<bool> staged;
  int cancelled = 0;  // drags that ended undelivered
  std::map<std::string, bool> settled;  // by name: whether delivered
};

class DragWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    mark_main_thread();
    root_ = fs::temp_directory_path() / ("velun-drag-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "target");
    app_ = std::make_unique<WindowApp>(root_ / "cache");
    // A leftover of an earlier run goes when the backend is made.
    fs::create_directories(root_ / "cache/drag-staging/drag-old");
    backend_ = make_drag_backend(*app_);
    EXPECT_FALSE(fs::exists(root_ / "cache/drag-staging"));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    // The window takes dropped files as the application's does, refusing
    // drags of its own.
    detail::accept_file_drops(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view),
                              [this](const detail::FileDrop& drop) { drops_.push_back(drop); });
    gtk_widget_show_all(window);
    window_ = window;
    app_->window_ = std::make_shared<detail::WindowImpl>("main", GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));
    ASSERT_TRUE(pump([view] { return gtk_widget_get_mapped(view) && gtk_widget_get_realized(view); }));
  }

  void TearDown() override {
    if (!window_) return;
    gtk_widget_destroy(window_);
    hand({"mouseup", "1"});
    pump([] { return !g_main_context_pending(nullptr); }, 1s);
    backend_.reset();
    app_.reset();
    fs::remove_all(root_);
  }

  // Files whose writes put "bytes of NAME" at the asked path.
  std::vector<DragFile> files(const std::vector<std::string>& names) {
    std::vector<DragFile> made;
    for (const auto& name : names) {
      made.push_back({name,
                      [this, name](std::expected<std::string, std::string> path, bool staged, DragWritten done) {
                        asking(path, staged);
                        if (!path) return done(std::unexpected(path.error()));
                        std::ofstream(*path) << "bytes of " << name;
                        done({});
                      },
                      [this, name](bool delivered) {
                        EXPECT_FALSE(writes_.settled.contains(name)) << name << " settled twice";
                        writes_.settled[name] = delivered;
                      },
                      [] {}});
    }
    return made;
  }

  std::expected<void, std::string> start(std::vector<DragFile> given) {
    return backend_->start("main", std::move(given), [this] { ++writes_.cancelled; });
  }

  // Presses the primary button over the window.
  void press() { hand({"mousemove", "--sync", "200", "200", "mousedown", "1"}); }

  // Moves onto x, y in steps and lets go there.
  void drop_at(int x, int y) {
    hand({"mousemove", "--sync", "220", "220"});
    hand({"mousemove", "--sync", std::to_string(x - 10), std::to_string(y - 10)});
    hand({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    hand({"mouseup", "1"});
  }

  void asking(const std::expected<std::string, std::string>& path, bool staged) {
    std::lock_guard lock(writes_.mutex);
    writes_.asked.push_back(path);
    writes_.staged.push_back(staged);
  }

  std::size_t asked() {
    std::lock_guard lock(writes_.mutex);
    return writes_.asked.size();
  }

  fs::path root_;
  std::unique_ptr<WindowApp> app_;
  std::shared_ptr<DragBackend> backend_;
  GtkWidget* window_ = nullptr;
  Writes writes_;
  std::vector<detail::FileDrop> drops_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DragWindow, OneFileIsSavedWhereTheDestinationAsks) {
  DropTarget target("direct-save", root_ / "target", 600, 0);
  ASSERT_TRUE(target.line_with("ready"));
  press();
  ASSERT_TRUE(start(files({"report.txt"})));
  // One drag at a time.
  EXPECT_EQ(start(files({"other.txt"})).error(), "file_drag_start_failed");
  drop_at(700, 100);
  const auto saved = target.line_with("directSave");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["directSave"], "S");
  EXPECT_EQ((*saved)["path"], (root_ / "target/report.txt").string());
  ASSERT_TRUE(pump([&] { return asked() == 1; })) << asked();
  EXPECT_EQ(writes_.asked[0], (root_ / "target/report.txt").string());
  EXPECT_EQ(read_text(root_ / "target/report.txt"), "bytes of report.txt");
  EXPECT_EQ(writes_.staged, (std::vector<bool>{false}));
  EXPECT_TRUE(writes_.settled.empty());
  EXPECT_EQ(writes_.cancelled, 0);
}

TEST_F(DragWindow, SeveralFilesArriveAsAUriListFromAPrivateFolder) {
  DropTarget target("uris", root_ / "target", 600, 0);
  ASSERT_TRUE(target.line_with("ready"));
  press();
  ASSERT_TRUE(start(files({"a.txt", "b.txt", "c.txt"})));
  drop_at(700, 100);
  const auto dropped = target.line_with("uris");
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["uris"].size(), 3u);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(read_text(root_ / "target" / name), std::string("bytes of ") + name);
  }
  ASSERT_EQ(asked(), 3u);
  const fs::path staging = fs::path(*writes_.asked[0]).parent_path();
  EXPECT_EQ(staging.parent_path(), root_ / "cache/drag-staging");
  EXPECT_EQ(fs::status(staging).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(pump([&] { return writes_.settled.size() == 3; }));
  EXPECT_EQ(writes_.settled, (std::map<std::string, bool>{{"a.txt", true}, {"b.txt", true}, {"c.txt", true}}));
  EXPECT_EQ(writes_.staged, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(writes_.cancelled, 0);
}

// A destination that stops waiting for the list while a large file is
// still being written: the drag ends while the list is waited for. The
// drag counts as undelivered, the large write is stopped, the small copy is
// settled as undelivered, and once the stopped write has ended nothing of
// the drag is left in the staging folder, which a new drag's sweep left
// alone while the write ran.
TEST_F(DragWindow, ADestinationThatGivesUpWhileAFileIsWrittenGetsNothing) {
  DropTarget target("uris", root_ / "target", 600, 0);
  ASSERT_TRUE(target.line_with("ready"));
  auto given = files({"small.txt", "large.bin"});
  DragWritten held;
  given[1].write = [&](std::expected<std::string, std::string> path, bool staged, DragWritten done) {
    asking(path, staged);
    std::ofstream(*path) << "part of large.bin";
    held = std::move(done);
    // The list is being waited for now: the destination gives up.
    target.tell("give-up");
  };
  int stopped = 0;
  given[1].cancel = [&] { ++stopped; };
  press();
  ASSERT_TRUE(start(std::move(given)));
  drop_at(700, 100);
  ASSERT_TRUE(target.line_with("gaveUp"));
  ASSERT_TRUE(pump([&] { return writes_.cancelled == 1; })) << "the drag was not reported undelivered";
  EXPECT_EQ(stopped, 1);
  ASSERT_EQ(asked(), 2u);
  EXPECT_EQ(writes_.staged, (std::vector<bool>{true, true}));
  EXPECT_EQ(writes_.settled, (std::map<std::string, bool>{{"small.txt", false}}));
  const fs::path folder = fs::path(*writes_.asked[1]).parent_path();
  // A new drag begins while the stopped write still runs.
  press();
  ASSERT_TRUE(start(files({"next.txt"})));
  hand({"key", "Escape"});
  hand({"mouseup", "1"});
  ASSERT_TRUE(pump([&] { return writes_.cancelled == 2; }));
  EXPECT_TRUE(fs::exists(folder / "large.bin")) << "a sweep removed a folder in use";
  held(std::unexpected(std::string("transfer_cancelled")));
  ASSERT_TRUE(pump([&] { return !fs::exists(folder); }, 5s)) << "the staging folder outlived the drag";
  EXPECT_TRUE(fs::is_empty(root_ / "target"));
}

TEST_F(DragWindow, NoDropSendsOneCancel) {
  // Escape.
  press();
  ASSERT_TRUE(start(files({"a.txt"})));
  hand({"mousemove", "--sync", "250", "250"});
  hand({"key", "Escape"});
  hand({"mouseup", "1"});
  ASSERT_TRUE(pump([&] { return writes_.cancelled == 1; })) << writes_.cancelled;
  // A drop back onto the window itself.
  press();
  ASSERT_TRUE(start(files({"a.txt", "b.txt"})));
  drop_at(300, 300);
  ASSERT_TRUE(pump([&] { return writes_.cancelled == 2; }));
  EXPECT_EQ(asked(), 0u);
  EXPECT_TRUE(drops_.empty());
}

TEST_F(DragWindow, ARequestAfterTheButtonWasReleasedIsRefused) {
  hand({"mousemove", "--sync", "200", "200", "mouseup", "1"});
  EXPECT_EQ(start(files({"a.txt"})).error(), "drag_gesture_ended");
  EXPECT_EQ(start({}).error(), "file_drag_start_failed");
  EXPECT_EQ(backend_->start("other", files({"a.txt"}), [] {}).error(), "file_drag_start_failed");
}

}  // namespace
}  // namespace velun_shell
