// The confined handles transfers receive and the link of a ticket to a
// transfer's token.
#include "assistant/confinement_handles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "assistant/assistant.hpp"
#include "assistant/platform/platform.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using velun_test::HomeAt;

class ConfinedHandles : public ::testing::Test {
 protected:
  ConfinedHandles() {
    temp.file("home/Documents/a.txt", "a");
    temp.folder("home/Documents/proj/.git");
    temp.file("home/Documents/proj/main.c", "m");
    temp.folder("home/Documents/Album.photoslibrary");
    temp.folder("home/Documents/out");
    temp.file("outside.txt", "o");
    fs::create_symlink(home / "Documents/a.txt", home / "Documents/link.txt");
  }
  void open_session() {
    Session session;
    session.instance = "i";
    session.store.roots = {home / "Documents"};
    **assistant.session()->lock() = std::move(session);
  }
  void upload_project(const std::string& owner) {
    auto guard = assistant.session()->lock();
    (**guard)->project_upload = home / "Documents/proj";
    (**guard)->project_owner = owner;
  }
  std::string opened(const fs::path& path, const std::optional<std::string>& activity) {
    auto file = confined_file_for(assistant, path.native(), activity);
    return file ? "open" : file.error();
  }
  std::string folder(const fs::path& path, const std::optional<std::string>& activity) {
    auto found = confined_directory_for(assistant, path.native(), activity);
    return found ? found->native() : found.error();
  }

  velun_test::TempFolder temp;
  fs::path home = fs::canonical(temp.folder("home"));
  HomeAt at{home};
  Assistant assistant{content::SharedPolicies::shared()};
};

TEST_F(ConfinedHandles, OpensOnlyRegularFilesInsideTheRoots) {
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  EXPECT_EQ(opened(home / "Documents/a.txt", "run"), "assistant_path_denied");  // no session
  open_session();
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {home / "Documents/a.txt", "open"},
      {home / "Documents/link.txt", "assistant_path_denied"},
      {home / "Documents", "assistant_path_denied"},
      {temp / "outside.txt", "assistant_path_denied"},
      {home / "Documents/proj/main.c", "assistant_project_opaque"},
  };
  for (const auto& c : cases) EXPECT_EQ(opened(c.path, "run"), c.expected) << c.path;
  EXPECT_EQ(opened(home / "Documents/a.txt", "unknown"), "assistant_stopped");
  EXPECT_EQ(opened(home / "Documents/a.txt", std::nullopt), "open");
  ASSERT_TRUE(assistant.cancel("run"));
  EXPECT_EQ(opened(home / "Documents/a.txt", "run"), "assistant_stopped");
}

TEST_F(ConfinedHandles, TheProjectBeingUploadedOpensForItsOwnerOnly) {
  ASSERT_TRUE(assistant.set_activity(true, "a"));
  ASSERT_TRUE(assistant.set_activity(true, "b"));
  open_session();
  upload_project("a");
  EXPECT_EQ(opened(home / "Documents/proj/main.c", "a"), "open");
  EXPECT_EQ(opened(home / "Documents/proj/main.c", "b"), "assistant_project_opaque");
  EXPECT_EQ(opened(home / "Documents/proj/main.c", std::nullopt), "assistant_project_opaque");
}

TEST_F(ConfinedHandles, DownloadFoldersAreGrantedPlainFolders) {
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  EXPECT_EQ(folder(home / "Documents/out", "run"), "assistant_path_denied");  // no session
  open_session();
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {home / "Documents/out", (home / "Documents/out").native()},
      {home / "Documents", (home / "Documents").native()},
      {home / "Documents/Album.photoslibrary", "assistant_path_denied"},
      {home / "Documents/proj", "assistant_project_opaque"},
      {home / "Documents/a.txt", "assistant_path_denied"},
      {temp.folder("elsewhere"), "assistant_path_denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder(c.path, "run"), c.expected) << c.path;
  EXPECT_EQ(folder(home / "Documents/out", "gone"), "assistant_stopped");
  assistant.cancel_work();
  EXPECT_EQ(folder(home / "Documents/out", "run"), "assistant_stopped");
}

// A parent swapped for a link after the path was confined: the open that
// follows the check walks the components again and refuses it.
TEST_F(ConfinedHandles, AParentSwappedForALinkAfterConfinementIsRefused) {
  temp.file("home/Documents/sub/b.txt", "b");
  temp.file("secret/b.txt", "s");
  open_session();
  auto copy = copy_session(*assistant.session());
  ASSERT_TRUE(copy);
  const auto confined = copy->resolve_upload((home / "Documents/sub/b.txt").native());
  ASSERT_TRUE(confined) << confined.error();
  fs::rename(home / "Documents/sub", home / "Documents/moved");
  fs::create_directory_symlink(temp / "secret", home / "Documents/sub");
  const auto file = platform::open_file(*confined);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "assistant_path_denied");
}

// Workers whose timers fire only when the test lets one interval pass.
class StepWorkers final : public Workers {
 public:
  void blocking(std::function<void()> job) override { job(); }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    EXPECT_EQ(delay, kWatchInterval);
    const std::lock_guard lock(mutex_);
    timers_.push_back(std::move(fn));
  }
  // One interval passes; answers how many timers fired.
  std::size_t tick() {
    std::deque<std::function<void()>> due;
    {
      const std::lock_guard lock(mutex_);
      due.swap(timers_);
    }
    for (auto& fn : due) fn();
    return due.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> timers_;
};

class TransferLink : public ::testing::Test {
 protected:
  Ticket ticket(const std::string& activity) {
    EXPECT_TRUE(assistant.set_activity(true, activity));
    return *assistant.ticket_for(activity);
  }
  std::shared_ptr<StepWorkers> workers = std::make_shared<StepWorkers>();
  Assistant assistant{content::SharedPolicies::shared()};
  std::stop_source token;
};

TEST_F(TransferLink, AStoppedTicketCancelsTheTokenAtTheNextLook) {
  auto scope = TransferScope::link(workers, ticket("run"), token);
  ASSERT_TRUE(scope);
  EXPECT_EQ(workers->tick(), 1u);
  EXPECT_FALSE(token.stop_requested());
  ASSERT_TRUE(assistant.cancel("run"));
  EXPECT_EQ(workers->tick(), 1u);
  EXPECT_TRUE(token.stop_requested());
  EXPECT_EQ(workers->tick(), 0u);  // the watch has ended
}

TEST_F(TransferLink, AStopBeforeTheLinkCancelsAtOnce) {
  const auto stopped = ticket("run");
  assistant.cancel_work();
  auto scope = TransferScope::link(workers, stopped, token);
  EXPECT_TRUE(token.stop_requested());
  EXPECT_EQ(workers->tick(), 0u);
}

TEST_F(TransferLink, WithoutATicketThereIsNoWatchAndNoStopReachesTheToken) {
  EXPECT_FALSE(TransferScope::link(workers, std::nullopt, token));
  ASSERT_TRUE(assistant.cancel(std::nullopt));
  EXPECT_EQ(workers->tick(), 0u);
  EXPECT_FALSE(token.stop_requested());
}

TEST_F(TransferLink, ADroppedScopeNeverCancelsLater) {
  {
    auto scope = TransferScope::link(workers, ticket("run"), token);
    ASSERT_TRUE(scope);
  }
  ASSERT_TRUE(assistant.cancel("run"));
  EXPECT_EQ(workers->tick(), 1u);  // the pending look ends the watch
  EXPECT_FALSE(token.stop_requested());
  EXPECT_EQ(workers->tick(), 0u);
}

TEST_F(TransferLink, ATokenCancelledElsewhereEndsTheWatch) {
  auto scope = TransferScope::link(workers, ticket("run"), token);
  token.request_stop();
  EXPECT_EQ(workers->tick(), 1u);
  EXPECT_EQ(workers->tick(), 0u);
}

}  // namespace
}  // namespace velun_lib::assistant
