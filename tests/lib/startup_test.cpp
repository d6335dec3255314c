// The setup step over temporary folders: what it registers, where it stops,
// and that a second instance cannot touch the running one's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>
#include <filesystem>
#include <fstream>

#include "api_transport/api_transport.hpp"
#include "crypto/crypto.hpp"
#include "desktop/desktop.hpp"
#include "desktop/file_menu/file_menu.hpp"
#include "download_storage/download_storage.hpp"
#include "lib/context.hpp"
#include "lib/run.hpp"
#include "upload_journal/upload_journal.hpp"
#include "upload_journal/crash_ops.hpp"
#include "version_content/version_content.hpp"

namespace {

namespace fs = std::filesystem;

class FakeApp final : public velun_shell::AppHandle {
 public:
  FakeApp(fs::path data, fs::path cache) : data_(std::move(data)), cache_(std::move(cache)) {}
  velun_shell::States& states() override { return states_; }
  velun_shell::Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<velun_shell::Channel> channel(const velun_shell::Caller&, std::uint64_t) override { return nullptr; }
  bool emit(const std::string&, const std::string&) override { return true; }
  bool emit_to(const std::string&, const std::string&, const std::string&) override { return true; }
  std::expected<fs::path, std::string> data_dir() override { return data_; }
  std::expected<fs::path, std::string> cache_dir() override { return cache_; }

 private:
  fs::path data_, cache_;
  velun_shell::States states_;
  std::unique_ptr<velun_shell::Runtime> runtime_ = velun_shell::Runtime::start(1, 1);
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velun-startup-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path data() const { return root_ / "data/app.velun.desktop"; }
  fs::path cache() const { return root_ / "cache/app.velun.desktop"; }
  fs::path staged(const char* name) const { return cache() / "version-content" / name; }
  static void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  fs::path root_;
};

constexpr const char* staged_name = "0f8fad5b-d9cb-469f-a165-70867728950e.velun-version";

TEST_F(Startup, RegistersEveryStateAndClearsOnlyStagedVersions) {
  touch(staged(staged_name));
  touch(staged("notes.txt"));
  touch(staged("0F8FAD5B-D9CB-469F-A165-70867728950E.velun-version"));
  FakeApp app(data(), cache());
  ASSERT_TRUE(velun_lib::startup::setup(app));

  EXPECT_FALSE(fs::exists(staged(staged_name)));
  EXPECT_TRUE(fs::exists(staged("notes.txt")));
  EXPECT_TRUE(fs::exists(staged("0F8FAD5B-D9CB-469F-A165-70867728950E.velun-version")));
  EXPECT_EQ(fs::status(cache() / "version-content").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(data() / "download-temps.lock"));
  auto& states = app.states();
  EXPECT_TRUE(states.state<velun_lib::download_storage::DownloadStorage>());
  EXPECT_TRUE(states.state<velun_lib::upload_journal::UploadJournal>());
  EXPECT_TRUE(states.state<velun_lib::crypto::KeyManager>());
  EXPECT_TRUE(states.state<velun_lib::desktop::file_menu::FileMenu>());
  EXPECT_TRUE(states.state<velun_lib::desktop::Desktop>());
}

TEST_F(Startup, SecondInstanceStopsAtTheLockBeforeTouchingStagedVersions) {
  FakeApp first(data(), cache());
  ASSERT_TRUE(velun_lib::startup::setup(first));
  touch(staged(staged_name));  // the running instance's file, in flight

  FakeApp second(data(), cache());
  auto result = velun_lib::startup::setup(second);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Inna instancja Velun używa rejestru pobierania.");
  EXPECT_TRUE(fs::exists(staged(staged_name)));
  EXPECT_FALSE(second.states().state<velun_lib::download_storage::DownloadStorage>());
  EXPECT_FALSE(second.states().state<velun_lib::upload_journal::UploadJournal>());
}

TEST_F(Startup, LockIsReleasedWhenTheStorageGoesAway) {
  {
    auto held = velun_lib::download_storage::DownloadStorage::open(cache(), data());
    ASSERT_TRUE(held);
    EXPECT_FALSE(velun_lib::download_storage::DownloadStorage::open(cache(), data()));
  }
  EXPECT_TRUE(velun_lib::download_storage::DownloadStorage::open(cache(), data()));
}

TEST_F(Startup, CacheFolderThatCannotBeCreatedStopsWithFileIoBeforeAnyRegistration) {
  touch(root_ / "cache");  // a file where the cache folder's parent should be
  FakeApp app(data(), cache());
  auto result = velun_lib::startup::setup(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "file_io");
  EXPECT_FALSE(app.states().state<velun_lib::download_storage::DownloadStorage>());
  EXPECT_FALSE(app.states().state<velun_lib::upload_journal::UploadJournal>());
  EXPECT_FALSE(app.states().state<velun_lib::crypto::KeyManager>());
}

// The names in folder that say something was set aside.
std::vector<std::string> set_aside_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name.find(".damaged-") != std::string::npos) names.push_back(name.substr(0, name.find(".damaged-")));
  }
  std::ranges::sort(names);
  return names;
}

TEST_F(Startup, DamagedFilesAreSetAsideAndStartUpGoesOn) {
  namespace journal = velun_lib::upload_journal;
  const std::string user = upload_journal_test::numbered_id(7);
  const auto good = upload_journal_test::running_record(upload_journal_test::numbered_id(1), "/a");
  const auto good_line = journal::encode_line(journal::Transaction{user, {journal::Change{good.key(), good}}});
  const std::string scan_id = upload_journal_test::numbered_id(3);
  const fs::path elsewhere = root_ / "elsewhere";

  struct Damage {
    const char* name;
    std::function<void()> make;
    std::string aside;  // the name set aside
  };
  const std::vector<Damage> damages = {
      {"journal line",
       [&] { std::ofstream(data() / "active-uploads-v2.jsonl") << good_line << "{oops}\n"; },
       "active-uploads-v2.jsonl"},
      {"older journal with an id that is not a UUID",
       [&] {
         std::ofstream(data() / "active-uploads.json")
             << "{\"not-a-uuid\":{\"" << good.key() << "\":" << journal::encode_record(good) << "}}";
       },
       "active-uploads.json"},
      {"register", [&] { std::ofstream(data() / "download-temps.json") << "{\"/x\":"; }, "download-temps.json"},
      {"scan record",
       [&] { touch(data() / ("scans-v2-" + user) / (scan_id + ".json")); },
       scan_id + ".json"},
      {"version folder that became a link",
       [&] {
         touch(elsewhere / staged_name);
         fs::create_directory_symlink(elsewhere, cache() / "version-content");
       },
       "version-content"},
  };
  const auto start = [&](const std::string& label) {
    FakeApp app(data(), cache());
    testing::internal::CaptureStderr();
    auto started = velun_lib::startup::setup(app);
    const auto opened = app.states().state<journal::UploadJournal>();
    // The scan records are read when the page asks for them.
    if (opened) {
      EXPECT_TRUE(opened->scans(user)) << label;
    }
    const auto warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(started) << label << ": " << (started ? "" : started.error());
    if (opened) {
      EXPECT_EQ(opened->list(user)->size(), 1u) << label;
    }
    return warnings;
  };
  const auto prepare = [&](std::span<const Damage> which) {
    fs::remove_all(root_);
    fs::create_directories(data());
    fs::create_directories(cache());
    std::ofstream(data() / "active-uploads-v2.jsonl") << good_line;
    for (const auto& damage : which) damage.make();
  };
  const auto check = [&](std::span<const Damage> which, const std::string& label) {
    prepare(which);
    const auto warnings = start(label);
    std::vector<std::string> expected;
    for (const auto& damage : which) {
      expected.push_back(damage.aside);
      EXPECT_NE(warnings.find(damage.aside + ".damaged-"), std::string::npos) << label << ": " << warnings;
    }
    std::ranges::sort(expected);
    std::vector<std::string> found = set_aside_in(data());
    for (auto& name : set_aside_in(cache())) found.push_back(name);
    std::ranges::sort(found);
    EXPECT_EQ(found, expected) << label;
    EXPECT_TRUE(fs::exists(elsewhere / staged_name) || !fs::exists(elsewhere)) << label;
    // Nothing is set aside twice.
    EXPECT_EQ(start(label + ", again").find(".damaged-"), std::string::npos) << label;
  };
  for (const auto& damage : damages) check(std::span(&damage, 1), damage.name);
  check(damages, "all at once");
}

TEST(Hooks, OnlyAStartedPageLoadCancelsAndNavigationIsAlwaysAllowed) {
  velun_shell::States states;
  auto requests = std::make_shared<velun_lib::api_transport::Requests>(velun_lib::context::transport_config());
  states.manage(requests);
  velun_lib::startup::on_page_load(states, "main", {velun_shell::PageLoad::Phase::Finished, "velun-app://localhost/"});
  velun_lib::startup::on_page_load(states, "main", {velun_shell::PageLoad::Phase::Started, "velun-app://localhost/"});
  EXPECT_EQ(requests->pending_count(), 0u);
  EXPECT_TRUE(velun_lib::startup::on_navigation(states, "main"));
  velun_shell::States empty;
  EXPECT_TRUE(velun_lib::startup::on_navigation(empty, "main"));
}

}  // namespace
