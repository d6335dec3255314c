// The session's roots, confinement, saving and scope questions.
#include "assistant/session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "assistant/persistence.hpp"
#include "support/assistant_home.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;

// Only the path, the id and the two flags vary between cases. The other fields are fixed, so they
// cannot be what decides whether a root is kept.
volumes::Volume volume(std::string path, std::string id, bool local = true, bool writable = true) {
  return volumes::Volume{std::move(path), "/dev/sdb1", std::move(id), local, true, writable, "ext4"};
}

TEST(SessionRoots, WholeMacRootsNeedTheirVolumeMountedAsApproved) {
  Session session;
  session.store.roots = {"/home/u/Documents", "/media/disk"};
  // "/home/u" has no entry in whole_volumes, so it needs no mount to count. "/media/disk" is also
  // an ordinary root, so it stays in the first answer, once, although its volume is not mounted;
  // "/media/other" is listed only here and drops out.
  session.store.whole_roots = {"/home/u", "/media/disk", "/media/other"};
  session.store.whole_volumes = {volume("/media/disk", "A"), volume("/media/other", "B")};
  // No mounts known: only the first whole-Mac root.
  EXPECT_EQ(session.roots(), (std::vector<fs::path>{"/home/u/Documents", "/media/disk", "/home/u"}));
  struct Case {
    const char* name;
    volumes::Volume mounted;
    bool kept;
  };
  const Case cases[] = {
      {"mounted as approved", volume("/media/other", "B"), true},
      {"mounted with a trailing separator", volume("/media/other/", "B"), true},
      {"another mount id", volume("/media/other", "C"), false},
      {"read-only", volume("/media/other", "B", true, false), false},
      {"not local", volume("/media/other", "B", false, true), false},
  };
  for (const auto& c : cases) {
    // The mounts are replaced for each case on the same session, so roots() has to judge the
    // present mounts on every call and not keep an earlier answer.
    session.mounts = {c.mounted};
    const auto roots = session.roots();
    // Only membership is compared here; the check below it shows that an ordinary root keeps its
    // place at the front whatever is mounted.
    EXPECT_EQ(std::find(roots.begin(), roots.end(), fs::path("/media/other")) != roots.end(), c.kept) << c.name;
    EXPECT_EQ(roots.front(), fs::path("/home/u/Documents")) << c.name;
  }
}

class SessionFiles : public ::testing::Test, protected velun_test::AssistantHome {
 protected:
  // The base class is built before this body runs, so home and temp can be used here.
  SessionFiles() : AssistantHome("src/main.c", "int main;") {
    session.store.roots = {home / "Documents"};
    session.store_path = temp.folder("data/assistant") / "u.json";
  }
  Session session;
};

TEST_F(SessionFiles, ReadRootsConfinesTheScope) {
  // An absent scope means all of the session's roots, whereas the empty list further down is
  // refused.
  EXPECT_EQ(*read_roots(session, std::nullopt), session.store.roots);
  EXPECT_EQ(*read_roots(session, std::vector<std::string>{(home / "Documents").string()}),
            std::vector<fs::path>{home / "Documents"});
  // Every entry is a valid root, so only the count can cause the refusal: 129 fail here and 128
  // pass below. Repeats are not merged, since all 128 come back.
  const std::vector<std::string> too_many(129, (home / "Documents").string());
  EXPECT_EQ(read_roots(session, too_many).error(), "assistant_path_denied");
  EXPECT_EQ(read_roots(session, std::vector<std::string>{}).error(), "assistant_path_denied");
  // Lying under an approved root is not enough: this entry names a file there and is refused as a
  // scope.
  EXPECT_EQ(read_roots(session, std::vector<std::string>{(home / "Documents/a.txt").string()}).error(),
            "assistant_path_denied");
  EXPECT_EQ(read_roots(session, std::vector<std::string>{temp.path().string()}).error(), "assistant_path_denied");
  const std::vector<std::string> most(128, (home / "Documents").string());
  EXPECT_EQ(read_roots(session, most)->size(), 128u);
}

TEST_F(SessionFiles, TheProjectBeingUploadedIsOpenOnlyToItsOwner) {
  const auto inside = (home / "Documents/proj/src/main.c").string();
  EXPECT_EQ(session.resolve_upload(inside).error(), "assistant_project_opaque");
  // Access depends on these three fields together: the path must lie in project_upload, and
  // activity must equal project_owner. With "run-2" as the activity the same path is opaque again.
  session.project_upload = home / "Documents/proj";
  session.project_owner = "run-1";
  session.activity = "run-1";
  EXPECT_EQ(*session.resolve_upload(inside), home / "Documents/proj/src/main.c");
  session.activity = "run-2";
  EXPECT_EQ(session.resolve_upload(inside).error(), "assistant_project_opaque");
  session.activity = "run-1";
  EXPECT_EQ(*session.resolve_upload((home / "Documents/a.txt").string()), home / "Documents/a.txt");
}

TEST_F(SessionFiles, SaveWritesTheMarkerAFirstIndexAndTheStore) {
  // The record exists only so that the load below can show it was left out of the store file.
  session.store.copy_journal = {CopyRecord{"f", "/p", "n", std::nullopt, std::nullopt, std::nullopt}};
  ASSERT_TRUE(session.save());
  std::ifstream index(persistence::index_path(session.store_path));
  std::stringstream text;
  text << index.rdbuf();
  EXPECT_EQ(text.str(), "1\n");
  EXPECT_TRUE(fs::exists(persistence::marker(session.store_path)));
  EXPECT_TRUE(fs::is_directory(persistence::copies_folder(session.store_path)));
  // Loading from disk gives a separate object, so the comparison of roots tests what was written
  // and not what is in memory.
  auto loaded = persistence::load(session.store_path, false);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->roots, session.store.roots);
  // The copy records live in their own files, never in the store file.
  EXPECT_TRUE(loaded->copy_journal.empty());
  // A store folder that does not exist: the store cannot be written.
  Session missing = session;
  // Everything but the path is copied from a session that has just saved, which leaves the absent
  // folder as the cause of the error.
  missing.store_path = temp / "data/missing/u.json";
  EXPECT_EQ(missing.save().error(), "file_io");
}

TEST(ReadScope, AnswersTheWholeMacModeWithoutBlocking) {
  SessionSlot slot;
  // A new slot holds no session, which is answered as a denial, not as false.
  EXPECT_EQ(read_scope(slot, std::chrono::milliseconds(50)).error(), "assistant_path_denied");
  {
    // The inner block releases the lock before the next read_scope; if the guard lived on, that
    // call would time out as busy.
    auto guard = slot.lock();
    Session open;
    open.store.whole_mac = true;
    **guard = std::move(open);
  }
  EXPECT_TRUE(read_scope(slot, std::chrono::milliseconds(50)).value());
  // This guard lives to the end of the test, so the call below can never get the lock and must
  // give up after its 30 ms.
  auto held = slot.lock();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_scope(slot, std::chrono::milliseconds(30)).error(), "assistant_disk_busy");
  // Only the lower bound is checked, because a loaded machine may take longer to wake the thread.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
}

TEST(ReadScope, APoisonedLockIsAnInputOutputFailure) {
  SessionSlot slot;
  // The temporary guard is gone at the end of this statement, so the read below gets the lock and
  // fails on the poison, not on the timeout.
  slot.lock()->poison();
  EXPECT_EQ(read_scope(slot, std::chrono::milliseconds(10)).error(), "file_io");
}

}  // namespace
}  // namespace velun_lib::assistant
