// Granting and revoking roots and the whole-Mac mode through the command
// shapes, on a session opened in a temporary home; the volume cases run in
// a private mount namespace with volumes mounted below /mnt.
#include "assistant/grants.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/persistence.hpp"
#include "support/assistant_work.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "0b6f4f4e-58c4-4b43-9f1e-6f3c2a1d9e77";

using velun_test::answer;
using velun_test::HomeAt;
using velun_test::ThreadWorkers;

// Gives the compact JSON array text that a successful reply carries, so one comparison checks the
// paths, their order and the absence of extras. An empty vector gives "[]".
std::string list(const std::vector<fs::path>& paths) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& path : paths) out.push_back(path.native());
  return out.dump();
}

// The helpers start a command with a reply callback and hand back what it was answered with: a
// JSON text or an error code. Tests compare that text, then look at the live session through
// live() and at the saved store through on_disk(), because the two may differ when a command fails
// halfway.
class Grants : public ::testing::Test {
 protected:
  // Every job ends while the assistant and its folders are still there.
  ~Grants() override { workers->join(); }
  Grants() {
    // The members are already built here, so the temporary home is in place before the session
    // opens.
    for (const char* folder : {"home/Documents", "home/Library", "home/.config", "home/Code/app/src", "home/Other"})
      temp.folder(folder);
    // This manifest makes Code/app a project, which is why granting the src folder inside it
    // answers assistant_project_opaque.
    std::ofstream(home / "Code" / "app" / "Cargo.toml") << "[package]\n";
    fs::create_directory_symlink(home / "Documents", home / "Linked");
    // Reads offered at the moment of the call, so a test can change the candidates after the
    // fixture is built.
    setup.candidates = [this] { return offered; };
    setup.forget = [](const Session&, bool) -> std::expected<void, std::string> { return {}; };
    // The first value is the limit on waiting for disk work. It is long here so that a slow
    // machine does not fail a test; the test of giving up shortens it to 40 ms.
    setup.wait = CloseWait{30'000ms, 1ms, 30'000ms};
    // A new store has no roots, so opening answers with an empty list. The check is an EXPECT
    // because the fatal ASSERT macros cannot be used in a constructor.
    const auto opened = answer([&](Reply reply) { open_session(assistant, workers, kUser, data, std::move(reply)); });
    EXPECT_EQ(opened, "[]");
  }

  std::string grant(const std::string& path, bool volume = false) {
    return answer([&](Reply reply) { grant_root(assistant, setup, path, volume, std::move(reply)); });
  }
  std::string revoke(const std::string& path) {
    return answer([&](Reply reply) { revoke_grant(assistant, setup, path, std::move(reply)); });
  }
  std::string whole_mac() {
    return answer([&](Reply reply) { switch_whole_mac(assistant, setup, std::move(reply)); });
  }
  std::string volumes_offered() {
    return answer([&](Reply reply) { offer_volumes(assistant, workers, setup.candidates, std::nullopt, std::move(reply)); });
  }
  // Runs fn on the live session.
  template <class Fn>
  auto live(Fn fn) {
    auto guard = assistant.session()->lock();
    return fn(***guard);
  }
  // Reads the file afresh on each call and expects it to load. Comparing it with live() tells a
  // saved change from one that exists in memory alone.
  Store on_disk() { return *persistence::load(store_path, false); }

  velun_test::TempFolder temp;
  // Resolved to its canonical form, because replies carry resolved paths and are compared as text.
  fs::path home = fs::canonical(temp.folder("home"));
  // Declared after home and before the assistant, so "~" already leads to the temporary folder
  // when the session opens.
  HomeAt at{home};
  fs::path data = temp.folder("data");
  fs::path store_path = data / "assistant" / (std::string(kUser) + ".json");
  Assistant assistant{std::make_shared<content::SharedPolicies>()};
  std::shared_ptr<ThreadWorkers> workers = std::make_shared<ThreadWorkers>();
  std::vector<volumes::Volume> offered;
  // The three empty members are filled in by the constructor body, and some tests replace them
  // again.
  GrantSetup setup{workers, {}, {}, {}};
};

// Documents is granted first as an absolute path and then as "~/Documents/". Both forms end as one
// root, so the list keeps two entries instead of three.
TEST_F(Grants, AFolderTwiceGivesTheSameListAndEmptiesThePermitsEachTime) {
  EXPECT_EQ(grant("~/Other"), list({home / "Other"}));
  // A planted permit makes the emptying visible; without it the final check would pass on a map
  // that was empty all along.
  live([](Session& s) { s.permits["p"] = Permit{}; return 0; });
  const auto generation = assistant.generation();
  EXPECT_EQ(grant(home / "Documents"), list({home / "Other", home / "Documents"}));
  EXPECT_GT(assistant.generation(), generation);
  live([](Session& s) { s.permits["p"] = Permit{}; return 0; });
  EXPECT_EQ(grant("~/Documents/"), list({home / "Other", home / "Documents"}));
  EXPECT_TRUE(live([](Session& s) { return s.permits.empty(); }));
  EXPECT_EQ(on_disk().roots, (std::vector<fs::path>{home / "Other", home / "Documents"}));
}

TEST_F(Grants, RefusesLocationsThatMayNotBeGranted) {
  // Three kinds of refusal: places that are denied as such, a missing folder that fails as
  // file_io, and paths refused for their form or position, such as a symbolic link, a relative
  // path or a folder inside a project.
  const struct {
    std::string path;
    const char* code;
  } cases[] = {
      {"~", "assistant_grant_denied"},
      {home.string(), "assistant_grant_denied"},
      {"/home", "assistant_grant_denied"},
      {"/usr/lib", "assistant_grant_denied"},
      {"/", "assistant_grant_denied"},
      {"/mnt", "assistant_grant_denied"},
      {"~/Library", "assistant_grant_denied"},
      {"~/.config", "assistant_grant_denied"},
      {"~/Missing", "file_io"},
      {"~/Linked", "assistant_path_denied"},
      {"Documents", "assistant_path_denied"},
      {"~/Code/app/src", "assistant_project_opaque"},
  };
  // One permit is planted so that the check after the loop can tell "left alone" from "emptied".
  live([](Session& s) { s.permits["p"] = Permit{}; return 0; });
  for (const auto& c : cases) EXPECT_EQ(grant(c.path), c.code) << c.path;
  // A failed grant changes neither the roots nor the permits.
  EXPECT_TRUE(live([](Session& s) { return s.store.roots.empty() && s.permits.size() == 1; }));
  // The project itself may be granted.
  EXPECT_EQ(grant("~/Code/app"), list({home / "Code" / "app"}));
}

TEST_F(Grants, AVolumeIsApprovedOnlyInTheWholeMacModeAndOnlyWhenOffered) {
  // The folder is offered as a volume, so the missing whole-Mac mode is the reason for the
  // refusal. Below it is the other way round: the mode is on and nothing is offered.
  offered = {volumes::Volume{(home / "Other").string(), "/dev/sdz1", "id", true, true, true, "ext4"}};
  EXPECT_EQ(grant("~/Other", true), "assistant_path_denied");
  EXPECT_TRUE(live([](Session& s) { return s.store.whole_volumes.empty(); }));
  offered.clear();
  EXPECT_EQ(whole_mac(), list({home}));
  EXPECT_EQ(grant("~/Documents", true), "assistant_path_denied");
  EXPECT_EQ(on_disk().whole_roots, std::vector<fs::path>{home});
}

// A grant and the switch answer busy while the disk is claimed, unlike a revoke, which waits for
// the claim to end.
TEST_F(Grants, AHeldDiskFailsAGrantAndTheWholeMacSwitch) {
  auto claim = assistant.claim_disk();
  ASSERT_TRUE(claim);
  EXPECT_EQ(grant("~/Documents"), "assistant_disk_busy");
  EXPECT_EQ(whole_mac(), "assistant_disk_busy");
  claim->release();
  EXPECT_EQ(grant("~/Documents"), list({home / "Documents"}));
}

TEST_F(Grants, RevokingANonRootStillRenewsTheSessionAndStopsWork) {
  ASSERT_EQ(grant("~/Documents"), list({home / "Documents"}));
  // The activity has to be registered before its ticket is taken; the ticket later shows whether
  // the revoke stopped running work.
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  const auto ticket = assistant.ticket_for("run");
  live([](Session& s) {
    s.permits["p"] = Permit{};
    s.project_upload = "/x";
    return 0;
  });
  // The instance, generation and consent revision are noted before both revokes. The checks
  // further down therefore hold for the pair, neither of which removes a root.
  const auto instance = live([](Session& s) { return s.instance; });
  const auto generation = assistant.generation();
  const auto revision = assistant.policies()->consent_revision().load();
  EXPECT_EQ(revoke("~/Other"), list({home / "Documents"}));
  // The text is compared as sent, never expanded.
  EXPECT_EQ(revoke("~/Documents"), list({home / "Documents"}));
  EXPECT_TRUE(ticket->stopped());
  EXPECT_GT(assistant.generation(), generation);
  EXPECT_GT(assistant.policies()->consent_revision().load(), revision);
  EXPECT_TRUE(live([&](Session& s) { return s.instance != instance && s.permits.empty() && !s.project_upload; }));
  EXPECT_EQ(revoke(home / "Documents"), "[]");
  EXPECT_TRUE(on_disk().roots.empty());
}

TEST_F(Grants, RevokingTheHomeFolderEndsTheWholeMacModeAndKeepsExplicitRoots) {
  ASSERT_EQ(grant("~/Documents"), list({home / "Documents"}));
  EXPECT_EQ(volumes_offered(), "[]");
  // Explicit roots come first in the list, then the roots of the mode. Documents keeps its own
  // entry although it lies inside home, and that is why it survives the revoke of home.
  EXPECT_EQ(whole_mac(), list({home / "Documents", home}));
  EXPECT_TRUE(on_disk().whole_mac);
  EXPECT_EQ(revoke(home), list({home / "Documents"}));
  const auto stored = on_disk();
  EXPECT_FALSE(stored.whole_mac);
  EXPECT_TRUE(stored.whole_roots.empty());
  EXPECT_EQ(stored.roots, (std::vector<fs::path>{home / "Documents"}));
}

TEST_F(Grants, ARevokeWaitsForDiskWorkAndGivesUpAtItsLimitKeepingTheRevocation) {
  ASSERT_EQ(grant("~/Documents"), list({home / "Documents"}));
  auto claim = assistant.claim_disk();
  ASSERT_TRUE(claim);
  // Far shorter than the claim is held, so the revoke is sure to run into its limit.
  setup.wait = CloseWait{40ms, 1ms, 30'000ms};
  EXPECT_EQ(revoke(home / "Documents"), "assistant_disk_busy");
  // Revoked in memory, not yet on disk; repeating it once the disk is free
  // saves it.
  EXPECT_TRUE(live([](Session& s) { return s.store.roots.empty(); }));
  EXPECT_EQ(on_disk().roots, (std::vector<fs::path>{home / "Documents"}));
  claim->release();
  EXPECT_EQ(revoke(home / "Documents"), "[]");
  EXPECT_TRUE(on_disk().roots.empty());

  // Disk work that ends while the revoke waits: the revoke goes on.
  ASSERT_EQ(grant("~/Documents"), list({home / "Documents"}));
  // The claim moves to the heap and stays held while the revoke starts on another thread.
  auto held = std::make_shared<DiskClaim>(std::move(*assistant.claim_disk()));
  setup.wait = CloseWait{30'000ms, 1ms, 30'000ms};
  // revoke() blocks until its reply comes, so it needs a thread of its own while this one watches
  // the session.
  auto revoked = std::async(std::launch::async, [&] { return revoke(home / "Documents"); });
  // The revocation shows in memory before the revoke waits; then the
  // running work ends.
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  // The time limit keeps a revoke that never changes the session from hanging the test: the loop
  // ends and the checks below decide.
  while (!live([](Session& s) { return s.store.roots.empty(); }) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  // Has to come before get(), otherwise the revoke would sit out its 30 second limit and answer
  // busy.
  held->release();
  EXPECT_EQ(revoked.get(), "[]");
  EXPECT_TRUE(on_disk().roots.empty());
}

TEST_F(Grants, ConsentForgettingFailsTheReplyButNotTheRevocation) {
  ASSERT_EQ(grant("~/Documents"), list({home / "Documents"}));
  std::vector<fs::path> seen;
  // Replaces the fixture's hook with one that fails. The flag is false because a single root is
  // revoked.
  setup.forget = [&](const Session& copy, bool all) -> std::expected<void, std::string> {
    EXPECT_FALSE(all);
    seen = copy.roots();
    return std::unexpected(std::string("file_io"));
  };
  EXPECT_EQ(revoke(home / "Documents"), "file_io");
  // The copy it was given no longer holds the revoked root; the save ran.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(on_disk().roots.empty());
}

TEST_F(Grants, WithoutASessionEveryCommandIsDenied) {
  // Closing answers "null", a success without a value. From then on the commands below share one
  // refusal, even for a path that could otherwise be granted.
  ASSERT_EQ(answer([&](Reply reply) { close_session(assistant, workers, CloseWait{}, std::move(reply)); }), "null");
  EXPECT_EQ(grant("~/Documents"), "assistant_path_denied");
  EXPECT_EQ(whole_mac(), "assistant_path_denied");
  EXPECT_EQ(volumes_offered(), "assistant_path_denied");
  EXPECT_EQ(revoke(home / "Documents"), "assistant_path_denied");
}

// The volume cases, with real mounts below /mnt.
TEST(GrantsOfVolumes, InAPrivateMountNamespace) { VELUN_RUN_IN_MOUNT_NAMESPACE("GrantsOfVolumesChild.*"); }

// Runs through the shell with its output discarded and counts any exit status but zero as failure.
// Quoting is left to the caller.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The mounts are made before the fixture opens its session, so that the
// first reading of the mount table already shows them.
class GrantsOfVolumesChild : public Grants {
 protected:
  // GoogleTest calls this once, before the first fixture object is built. Outside the child
  // process it returns early, mounted stays false and the test skips itself.
  static void SetUpTestSuite() {
    const auto work = velun_test::mount_child();
    if (!work) return;
    // /mnt shows a folder of the startup volume; three "disks" are mounted
    // in it (memory file systems that name a disk as their source).
    fs::create_directories(*work / "mnt");
    mounted = run("mount --bind '" + (*work / "mnt").string() + "' /mnt");
    for (const char* name : {"plain", "usb1", "usb2", "usb3"}) fs::create_directories(fs::path("/mnt") / name);
    for (const char* name : {"usb1", "usb2", "usb3"})
      mounted = mounted && run(std::string("mount -t tmpfs /dev/sdz") + name[3] + " /mnt/" + name);
  }
  static inline bool mounted = false;
};

TEST_F(GrantsOfVolumesChild, Table) {
  if (!velun_test::mount_child()) GTEST_SKIP() << "runs inside GrantsOfVolumes only";
  ASSERT_TRUE(mounted);
  // From here on the name means this snapshot and hides the static flag. It is taken before usb3
  // is mounted over, so volume("/mnt/usb3") goes on meaning the first mount.
  const auto mounted = volumes::MountTable().mounts();
  const auto volume = [&](const std::string& path) {
    for (const auto& v : mounted)
      if (v.path == path) return v;
    ADD_FAILURE() << path << " is not mounted";
    return volumes::Volume{};
  };

  // A folder below /mnt that lies on the startup volume is refused, while a mounted disk beside it
  // may be granted as an ordinary root.
  EXPECT_EQ(grant("/mnt/plain"), "assistant_grant_denied");
  EXPECT_EQ(grant("/mnt/usb1"), list({"/mnt/usb1"}));
  offered = {volume("/mnt/usb2"), volume("/mnt/usb3")};
  EXPECT_EQ(volumes_offered(), "[]");
  EXPECT_EQ(grant("/mnt/usb3", true), "assistant_path_denied");

  // Just usb2 is a candidate when the mode is switched on, so it joins the roots at once and usb3
  // is left to be offered later.
  offered = {volume("/mnt/usb2")};
  EXPECT_EQ(whole_mac(), list({"/mnt/usb1", home, "/mnt/usb2"}));
  // Of these three, usb1 is already an explicit root and usb2 a root of the mode, so usb3 alone is
  // offered.
  offered = {volume("/mnt/usb1"), volume("/mnt/usb2"), volume("/mnt/usb3")};
  EXPECT_EQ(volumes_offered(), list({"/mnt/usb3"}));
  EXPECT_EQ(grant("/mnt/usb3", true), list({"/mnt/usb1", home, "/mnt/usb2", "/mnt/usb3"}));
  EXPECT_EQ(volumes_offered(), "[]");

  // A revoked volume is declined and not offered while the same mount stays.
  EXPECT_EQ(revoke("/mnt/usb3"), list({"/mnt/usb1", home, "/mnt/usb2"}));
  EXPECT_EQ(volumes_offered(), "[]");
  EXPECT_EQ(on_disk().declined_volumes, std::vector<volumes::Volume>{volume("/mnt/usb3")});
  // Another file system at the same place is offered again.
  ASSERT_TRUE(run("mount -t tmpfs /dev/sdz3 /mnt/usb3"));
  // The mount on top, listed after the one it covers.
  const auto replaced = [&] {
    // Keeps the last match, whereas volume() returns the first, because both mounts now share one
    // path.
    volumes::Volume top;
    for (const auto& v : volumes::MountTable().mounts())
      if (v.path == "/mnt/usb3") top = v;
    return top;
  }();
  // Makes sure the two records differ in identity; with equal ones the renewed offer below would
  // prove nothing.
  ASSERT_NE(replaced.mount_id, volume("/mnt/usb3").mount_id);
  offered = {volume("/mnt/usb2"), replaced};
  EXPECT_EQ(volumes_offered(), list({"/mnt/usb3"}));

  // Revoking home takes the approved usb2 away too and leaves usb1, which was granted by itself.
  // With the mode over, usb3 is no longer offered although it is still a candidate.
  EXPECT_EQ(revoke(home), list({"/mnt/usb1"}));
  EXPECT_EQ(volumes_offered(), "[]");
}

}  // namespace
}  // namespace velun_lib::assistant
