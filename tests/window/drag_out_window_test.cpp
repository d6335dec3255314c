// Dragging cloud files out of the real application: the page's transfer
// engine starts the drag while xdotool holds the button down, a drop
// destination in a process of its own (velun_drag_target) takes the file by
// direct save or as a URI list, and the file comes from the local service's
// object storage through the native download, decrypted when it is
// encrypted. The process killed while a drop's download runs leaves nothing
// at the destination, and its next start sweeps the temporaries.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "keyring_desktop.hpp"
#include "service_control.hpp"
#include "support/test_service.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "3b9e2c71-5d84-4f0a-9e6b-1c2d3e4f5a6b";
constexpr const char* plain_text = "the notes, as the cloud holds them\n";
// Where the drop destination's window lies on the 1920x1080 screen.
constexpr int target_x = 1400;
constexpr int target_y = 600;

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Entries of folder whose name ends with suffix.
int count_suffix(const fs::path& folder, const std::string& suffix) {
  int count = 0;
  for (const auto& name : entries_of(folder)) count += name.ends_with(suffix);
  return count;
}

// Waits until folder has no entries, looked at again whenever one of them
// is removed (inotify); false when the time ran out first.
bool wait_emptied(const fs::path& folder, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!entries_of(folder).empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd ready{watch, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    alignas(inotify_event) char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  close(watch);
  return entries_of(folder).empty();
}

class DragOut : public ::testing::Test {
 protected:
  void SetUp() override {
    const json seeded =
        control(service_, "POST", "/reset",
                {{"accounts",
                  {{{"id", user},
                    {"email", "drag@velun.test"},
                    {"token", "tok"},
                    {"tree", {{{"folder", "Docs"}, {"children", {{{"file", "Notes.txt"}, {"content", plain_text}}}}},
                              {{"folder", "Private"}, {"privacyLevel", "private"}}}}}}}});
    const json& ids = seeded["accounts"][0]["ids"];
    computer_ = std::make_unique<KeyringDesktop>(args_);
    root_ = computer_->desktop.root();
    target_folder_ = root_ / "target";
    fs::create_directories(target_folder_);
    // Encrypted content no pattern can stand in for, larger than one read.
    sealed_ = root_ / "files/Sealed.bin";
    fs::create_directories(sealed_.parent_path());
    std::string bytes((3u << 20) + 777, '\0');
    std::mt19937 random(33);
    for (auto& byte : bytes) byte = static_cast<char>(random());
    std::ofstream(sealed_, std::ios::binary) << bytes;

    files_ = page({{"step", "setup"},
                   {"userId", user},
                   {"docsId", ids["Docs"]},
                   {"privateId", ids["Private"]},
                   {"sealed", {{"path", sealed_.string()}, {"name", "Sealed.bin"}}}});
    ASSERT_TRUE(files_.is_object() && !files_.contains("failedAt")) << files_.dump() << "\n"
                                                                    << computer_->app->stderr_text();
    ASSERT_TRUE(files_.contains("Sealed.bin") && files_.contains("Notes.txt")) << files_.dump();
    ASSERT_EQ(files_["Sealed.bin"]["encrypted"], true);
  }

  json page(const json& input) {
    static const std::string script =
        read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/drag_out_window_test.js");
    EXPECT_FALSE(script.empty());
    return computer_->app->eval(page_waits + "const input = " + input.dump() + ";\n" + script, std::chrono::minutes(2));
  }

  // The drop destination in mode ("direct-save" or "uris"), its window
  // mapped, its reports read as the application's are.
  std::unique_ptr<Process> start_target(const std::string& mode) {
    auto target = std::make_unique<Process>(
        "sh",
        std::vector<std::string>{"-c", "\"$0\" \"$@\" | sed -u 's/^/VELUN_TEST /'", VELUN_DRAG_TARGET, mode,
                                 target_folder_.string(), std::to_string(target_x), std::to_string(target_y)},
        computer_->desktop.env());
    EXPECT_TRUE(target->wait_report([](const json& line) { return line.contains("ready"); }))
        << target->stderr_text();
    return target;
  }

  void hand(const std::vector<std::string>& args) {
    ASSERT_EQ(computer_->desktop.run_tool("xdotool", args), 0) << "xdotool failed";
  }

  // Presses the button over the page, has the page start the drag of the
  // named cloud files, and lets go over the destination once the drag has
  // reached it (a busy desktop may take its time to find the window under
  // the pointer; a small move asks again).
  void drag(const std::vector<std::string>& names, Process& target) {
    const json view = computer_->app->request({{"window", "main"}}).at("value").at("view");
    const int x = view.at("x").get<int>() + 40;
    const int y = view.at("y").get<int>() + 40;
    ASSERT_FALSE(x >= target_x && y >= target_y) << "the destination covers the press";
    hand({"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1"});
    json chosen = json::array();
    for (const auto& name : names) chosen.push_back(files_.at(name));
    const json started = page({{"step", "start"}, {"files", chosen}});
    ASSERT_EQ(started, true) << started.dump() << "\n" << computer_->app->stderr_text();
    const int to_x = target_x + 200;
    const int to_y = target_y + 200;
    hand({"mousemove", "--sync", std::to_string(x + 20), std::to_string(y + 20)});
    hand({"mousemove", "--sync", std::to_string(to_x - 10), std::to_string(to_y - 10)});
    hand({"mousemove", "--sync", std::to_string(to_x), std::to_string(to_y)});
    const auto over = [](const json& line) { return line.contains("over"); };
    for (int nudge = 1; nudge <= 10 && !target.wait_report(over, std::chrono::seconds(2)); ++nudge)
      hand({"mousemove", "--sync", std::to_string(to_x + nudge % 2 * 4), std::to_string(to_y)});
    ASSERT_TRUE(target.wait_report(over, std::chrono::seconds(1)))
        << "the drag never reached the destination\n" << target.stderr_text();
    hand({"mouseup", "1"});
  }

  json outcome(const std::string& name) { return page({{"step", "outcome"}, {"name", name}}); }

  // No content record of the account names a file of a drag's private
  // folder: those copies are handed on and removed.
  void expect_no_staging_records() {
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(computer_->desktop.data_dir(), ignored)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(read_bytes(entry.path()).find("drag-staging"), std::string::npos) << entry.path();
    }
  }

  void kill_and_restart() {
    const json process = computer_->app->request({{"process", true}});
    ASSERT_TRUE(process.value("ok", false)) << process.dump();
    ::kill(process["value"]["pid"].get<pid_t>(), SIGKILL);
    ASSERT_TRUE(computer_->app->wait_exit(std::chrono::seconds(10)).has_value());
    computer_->app.reset();
    computer_->app = computer_->desktop.start_test_flavour(args_);
    wait_until_painted(*computer_->app);
  }

  velun_test::TestService service_;
  ServiceTrust trust_{service_, "drag-out"};
  std::vector<std::string> args_ = trust_.harness_args();
  std::unique_ptr<KeyringDesktop> computer_;
  fs::path root_;
  fs::path target_folder_;
  fs::path sealed_;
  json files_;
};

TEST_F(DragOut, DirectSaveWritesTheExactNameDecryptedAndNeverOverwrites) {
  {
    // An encrypted file arrives as its plain bytes under its own name.
    auto target = start_target("direct-save");
    drag({"Sealed.bin"}, *target);
    const auto saved = target->wait_report([](const json& line) { return line.contains("directSave"); });
    ASSERT_TRUE(saved) << target->stderr_text();
    EXPECT_EQ((*saved)["directSave"], "S");
    EXPECT_EQ((*saved)["path"], (target_folder_ / "Sealed.bin").string());
    const json ended = outcome("Sealed.bin");
    EXPECT_EQ(ended["status"], "done") << ended.dump() << "\n" << computer_->app->stderr_text();
    EXPECT_EQ(ended["destination"], target_folder_.string());
    EXPECT_TRUE(read_bytes(target_folder_ / "Sealed.bin") == read_bytes(sealed_)) << "the bytes differ";
  }
  {
    // A name already taken at the destination: the drag fails and the file
    // there keeps its bytes; no numbered copy and no part file are left.
    std::ofstream(target_folder_ / "Notes.txt") << "mine";
    auto target = start_target("direct-save");
    drag({"Notes.txt"}, *target);
    const auto saved = target->wait_report([](const json& line) { return line.contains("directSave"); });
    ASSERT_TRUE(saved) << target->stderr_text();
    const json ended = outcome("Notes.txt");
    EXPECT_EQ(ended["status"], "error") << ended.dump();
    EXPECT_EQ(ended["error"], "destination_exists") << ended.dump() << "\n" << computer_->app->stderr_text();
    EXPECT_EQ(read_bytes(target_folder_ / "Notes.txt"), "mine");
  }
  EXPECT_EQ(entries_of(target_folder_), (std::vector<std::string>{"Notes.txt", "Sealed.bin"}));
  EXPECT_EQ(count_suffix(computer_->desktop.cache_dir() / "downloads", ".network"), 0);
}

TEST_F(DragOut, SeveralFilesArriveAsAUriList) {
  auto target = start_target("uris");
  drag({"Sealed.bin", "Notes.txt"}, *target);
  const auto dropped = target->wait_report([](const json& line) { return line.contains("uris"); });
  ASSERT_TRUE(dropped) << target->stderr_text();
  EXPECT_EQ((*dropped)["uris"].size(), 2u) << dropped->dump();
  EXPECT_EQ(outcome("Sealed.bin")["status"], "done");
  EXPECT_EQ(outcome("Notes.txt")["status"], "done");
  EXPECT_TRUE(read_bytes(target_folder_ / "Sealed.bin") == read_bytes(sealed_)) << "the bytes differ";
  EXPECT_EQ(read_bytes(target_folder_ / "Notes.txt"), plain_text);
  expect_no_staging_records();
}

// The destination stops waiting for the list while the files are still
// downloading (the service holds them): the drag ends as cancelled, no row
// shows success, the downloads are stopped and the private folder with the
// decrypted copy goes at once, without a new drag or a restart.
TEST_F(DragOut, ADestinationThatGivesUpGetsNothingAndNothingStays) {
  const json rule = control(service_, "POST", "/faults", {{"method", "GET"}, {"prefix", "/storage/o/"}, {"hold", true}});
  const std::string id = std::to_string(rule.at("id").get<int>());
  const fs::path staging = computer_->desktop.cache_dir() / "drag-staging";
  auto target = start_target("uris");
  drag({"Sealed.bin", "Notes.txt"}, *target);
  ASSERT_TRUE(target->wait_report([](const json& line) { return line.contains("asked"); })) << target->stderr_text();
  const json held = control(service_, "GET", "/faults/" + id + "/wait?held=2");
  ASSERT_EQ(held.value("held", 0), 2) << held.dump();
  ASSERT_TRUE(target->send("give-up"));
  ASSERT_TRUE(target->wait_report([](const json& line) { return line.contains("gaveUp"); })) << target->stderr_text();
  const json rows = page({{"step", "settled"}});
  EXPECT_EQ(rows, json::array()) << rows.dump() << "\n" << computer_->app->stderr_text();
  ASSERT_TRUE(wait_emptied(staging)) << ::testing::PrintToString(entries_of(staging));
  EXPECT_TRUE(entries_of(target_folder_).empty()) << ::testing::PrintToString(entries_of(target_folder_));
  control(service_, "POST", "/faults/" + id + "/release", json::object());
  expect_no_staging_records();
}

// The application killed while a drop's download is held by the service:
// for a direct save and for a URI list.
class DragOutKill : public DragOut, public ::testing::WithParamInterface<const char*> {};

TEST_P(DragOutKill, LeavesNothingAtTheDestinationAndTheNextStartSweeps) {
  const std::string mode = GetParam();
  const json rule = control(service_, "POST", "/faults", {{"method", "GET"}, {"prefix", "/storage/o/"}, {"hold", true}});
  const std::string id = std::to_string(rule.at("id").get<int>());
  const fs::path downloads = computer_->desktop.cache_dir() / "downloads";
  const fs::path staging = computer_->desktop.cache_dir() / "drag-staging";
  {
    auto target = start_target(mode);
    drag({"Sealed.bin"}, *target);
    const json held = control(service_, "GET", "/faults/" + id + "/wait?held=1");
    ASSERT_EQ(held.value("held", 0), 1) << held.dump();
    // The download is under way: its network temporary exists, and a URI
    // list's private folder too.
    EXPECT_EQ(count_suffix(downloads, ".network"), 1) << ::testing::PrintToString(entries_of(downloads));
    if (mode == "uris") {
      EXPECT_EQ(entries_of(staging).size(), 1u);
    }
    kill_and_restart();
  }
  EXPECT_TRUE(entries_of(target_folder_).empty()) << ::testing::PrintToString(entries_of(target_folder_));
  EXPECT_EQ(count_suffix(downloads, ".network"), 0) << ::testing::PrintToString(entries_of(downloads));
  EXPECT_TRUE(entries_of(staging).empty()) << ::testing::PrintToString(entries_of(staging));
  // The register of temporaries holds no entry (it is an object keyed by
  // path, or absent).
  const fs::path temps_file = computer_->desktop.data_dir() / "download-temps.json";
  if (fs::exists(temps_file)) {
    EXPECT_EQ(json::parse(read_bytes(temps_file), nullptr, false), json::object());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DragOutKill, ::testing::Values("direct-save", "uris"),
                         [](const auto& info) { return std::string(info.param) == "uris" ? "UriList" : "DirectSave"; });

}  // namespace
}  // namespace window_test
