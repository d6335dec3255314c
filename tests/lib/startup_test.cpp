// The setup step over temporary folders: what it registers, where it stops,
// and that a second instance cannot touch the running one's files.
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST_F(Startup, VersionFolderThatIsALinkIsRefusedAndNotFollowed) {
  const fs::path elsewhere = root_ / "elsewhere";
  touch(elsewhere / staged_name);
  fs::create_directories(cache());
  fs::create_directory_symlink(elsewhere, cache() / "version-content");
  auto result = velun_lib::version_content::cleanup(cache());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "temp_path_invalid");
  EXPECT_TRUE(fs::exists(elsewhere / staged_name));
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
