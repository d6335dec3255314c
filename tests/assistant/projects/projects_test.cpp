// The manifest of a project folder and the end of a project upload.
#include "assistant/projects/projects.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "assistant/assistant.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"
#include "support/transfer_app.hpp"

namespace velun_lib::assistant::projects {
namespace {

namespace fs = std::filesystem;
using velun_test::HomeAt;

class Manifest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so it can fill the session and start the activity
  // "run", whose ticket walk() needs. ASSERT macros return from the function and cannot be used in
  // a constructor, hence the EXPECT.
  Manifest() {
    temp.file("home/Documents/proj/Cargo.toml", "[package]");
    session.instance = "i";
    session.store.roots = {home / "Documents"};
    session.mounts = volumes::mounts();
    EXPECT_TRUE(assistant.set_activity(true, "run"));
  }
  // The ticket is dereferenced unchecked, so "run" must still be active. A test that cancels it
  // has to take its ticket beforehand and call manifest() directly.
  std::expected<Listing, std::string> walk(const fs::path& path, const Bounds& bounds = {}) {
    return manifest(session, path.native(), *assistant.ticket_for("run"), bounds);
  }
  // Success becomes the word "listed", so an unexpected listing shows up as a plain text mismatch.
  std::string error_of(const fs::path& path) {
    auto listing = walk(path);
    return listing ? "listed" : listing.error();
  }
  fs::path project() const { return home / "Documents/proj"; }

  // The order matters: home is made from temp, and at from home. Moving one above its source would
  // use a member that is not built yet.
  velun_test::TempFolder temp;
  fs::path home = fs::canonical(temp.folder("home"));
  HomeAt at{home};
  Assistant assistant{content::SharedPolicies::shared()};
  Session session;
};

TEST_F(Manifest, ListsTheProjectDepthFirstWithoutHiddenEntries) {
  temp.folder("home/Documents/proj/.git");
  temp.file("home/Documents/proj/.env", "secret");
  temp.file("home/Documents/proj/src/Main.RS", "fn main() {}");
  temp.folder("home/Documents/proj/src/util");
  auto listing = walk(project());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_FALSE(listing->limited);
  std::map<std::string, const Item*> by_path;
  // The map stores pointers into the listing's items, so the listing must stay alive and unchanged
  // while they are used.
  for (const auto& item : listing->items) by_path[item.path] = &item;
  // The four are Cargo.toml, src, src/Main.RS and src/util. The two names starting with a dot are
  // absent.
  ASSERT_EQ(by_path.size(), 4u);
  const auto& source = *by_path.at((project() / "src/Main.RS").native());
  EXPECT_EQ(source.kind, "file");
  // The extension is lowered, while the path keeps the case it has on disk.
  EXPECT_EQ(source.extension, "rs");
  // "fn main() {}" is 12 bytes. A folder has no such figure and carries the size_unknown mark
  // instead.
  EXPECT_EQ(source.size, 12u);
  EXPECT_EQ(by_path.at((project() / "src").native())->kind, "folder");
  EXPECT_TRUE(by_path.at((project() / "src").native())->size_unknown);
  EXPECT_TRUE(by_path.count((project() / "src/util").native()));
  // A folder's contents follow the folder.
  const auto at = [&](const std::string& relative) {
    for (std::size_t i = 0; i < listing->items.size(); ++i)
      if (listing->items[i].path == (project() / relative).native()) return i;
    return listing->items.size();
  };
  EXPECT_LT(at("src"), at("src/Main.RS"));

  // The ordered variant keeps the keys as they stand in the text. The default type sorts them, and
  // the comparisons below would then say nothing about the order written.
  const auto json = nlohmann::ordered_json::parse(*listing_json(*listing));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"items", "nextCursor", "limited", "visited", "skipped", "skipReasons"}));
  std::vector<std::string> item_keys;
  for (const auto& [key, value] : json["items"][0].items()) item_keys.push_back(key);
  EXPECT_EQ(item_keys, (std::vector<std::string>{"path", "name", "kind", "size", "modified", "extension", "stamp",
                                                 "fileCount", "summaryLimited", "sizeUnknown", "packageConfirmed",
                                                 "project", "summaryReason"}));
  EXPECT_TRUE(json["nextCursor"].is_null());
  // Entries left out for being hidden leave no reason here, although .git and .env were both
  // passed over.
  EXPECT_EQ(json["skipReasons"], nlohmann::ordered_json::object());
}

TEST_F(Manifest, StopsAtTwoThousandItems) {
  // With Cargo.toml and the folder "many" there are 2,502 entries, so the limit is met in the
  // middle of one folder.
  for (int i = 0; i < 2'500; ++i) temp.file("home/Documents/proj/many/f" + std::to_string(i), "");
  auto listing = walk(project());
  ASSERT_TRUE(listing) << listing.error();
  // Reaching a bound is a success with a shortened list; this flag is the only sign of it checked
  // here.
  EXPECT_TRUE(listing->limited);
  EXPECT_EQ(listing->items.size(), 2'000u);
}

TEST_F(Manifest, StopsWhenTheTimeIsUpBeforeTheNextFolder) {
  temp.file("home/Documents/proj/a/b/c.txt", "c");
  // The lambda below changes this variable through a reference, so it has to outlive the walk. The
  // made-up clock lets time run out without any real waiting.
  auto clock = std::chrono::steady_clock::time_point{};
  Bounds bounds;
  // Every look at the clock is two seconds later: the second folder is not read.
  bounds.now = [&] { return clock += std::chrono::seconds(2); };
  auto listing = walk(project(), bounds);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_TRUE(listing->limited);
  ASSERT_EQ(listing->items.size(), 2u);  // Cargo.toml and a, in some order
}

TEST_F(Manifest, RefusesWhatAProjectMayNotHold) {
  // The folders lib and app each hold a go.mod and so pass as projects. What they contain causes
  // the refusal: a Library folder in one, a package in the other. The folder plain has no marker,
  // so it is turned away for that alone.
  temp.folder("home/Documents/lib/Library");
  temp.file("home/Documents/lib/go.mod", "module x");
  temp.folder("home/Documents/app/Tool.app/Contents");
  temp.file("home/Documents/app/go.mod", "module y");
  temp.folder("home/Documents/plain/sub");
  // This marker makes the root look like a project, so its refusal below is due to its being a
  // root.
  temp.file("home/Documents/Cargo.toml", "");
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {home / "Documents/lib", "assistant_path_denied"},
      {home / "Documents/app", "assistant_bundle_denied"},
      {home / "Documents/plain", "assistant_project_opaque"},
      {home / "Documents", "assistant_project_opaque"},  // a root, even a project
      {temp.folder("elsewhere"), "assistant_path_denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.expected) << c.path;
}

TEST_F(Manifest, AStoppedTicketEndsTheWalk) {
  // The ticket is taken while the activity still runs. Cancelling must reach this ticket, already
  // handed out, and end the walk with an error, not with a limited listing.
  const auto ticket = *assistant.ticket_for("run");
  ASSERT_TRUE(assistant.cancel("run"));
  auto listing = manifest(session, project().native(), ticket);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error(), "assistant_stopped");
}

// The commands over the application's run time.
class ProjectCommands : public Manifest {
 protected:
  // The base constructor has already run, so the session holds its roots and mounts by the time it
  // is copied into the assistant. The commands work on that copy; changing the local session later
  // has no effect on them.
  ProjectCommands() {
    session.project_upload = project();
    session.project_owner = "a";
    session.permits["p-a"] = Permit{"a"};
    session.permits["p-b"] = Permit{"b"};
    **assistant.session()->lock() = session;
    EXPECT_TRUE(assistant.set_activity(true, "a"));
    EXPECT_TRUE(assistant.set_activity(true, "b"));
  }
  // The command answers through a callback, so the test waits on a future. Waiting also keeps the
  // promise, a local captured by reference, alive until the callback has set it.
  std::expected<void, std::string> end(const std::string& activity) {
    std::promise<std::expected<void, std::string>> told;
    commands::assistant_end_project_upload(assistant, app, activity, [&](auto result) { told.set_value(result); });
    return told.get_future().get();
  }
  // This returns a copy taken under the lock, so each call shows the state at that moment and
  // holds nothing afterwards.
  Session live() { return ***assistant.session()->lock(); }

  velun_test::EventApp app;
};

TEST_F(ProjectCommands, EndingFromAnotherActivityKeepsTheEntryAndDropsItsPermits) {
  // The upload belongs to "a", so ending it from "b" succeeds but removes only the permit of "b".
  // The second call comes from the owner and clears the upload, its owner and the last permit.
  ASSERT_TRUE(end("b"));
  EXPECT_EQ(live().project_upload, project());
  EXPECT_EQ(live().permits.count("p-b"), 0u);
  EXPECT_EQ(live().permits.count("p-a"), 1u);
  ASSERT_TRUE(end("a"));
  EXPECT_FALSE(live().project_upload);
  EXPECT_FALSE(live().project_owner);
  EXPECT_TRUE(live().permits.empty());
}

TEST_F(ProjectCommands, EndingWhileTheDiskIsClaimedIsBusy) {
  // The claim needs a name so that it is held until the test ends; a temporary would be gone
  // before the command runs.
  auto claim = assistant.claim_disk();
  ASSERT_TRUE(claim);
  EXPECT_EQ(end("a"), std::unexpected(std::string("assistant_disk_busy")));
}

TEST_F(ProjectCommands, TheManifestCommandRepliesTheListingJson) {
  std::promise<std::expected<JsonReply, std::string>> told;
  commands::assistant_project_manifest(assistant, app, project().native(), "a",
                                       [&](auto result) { told.set_value(result); });
  auto reply = told.get_future().get();
  ASSERT_TRUE(reply) << reply.error();
  const auto json = nlohmann::json::parse(reply->text);
  // The project holds just the Cargo.toml written by the base fixture.
  ASSERT_EQ(json["items"].size(), 1u);
  EXPECT_EQ(json["items"][0]["name"], "Cargo.toml");

  std::promise<std::expected<JsonReply, std::string>> stopped;
  commands::assistant_project_manifest(assistant, app, project().native(), "unknown",
                                       [&](auto result) { stopped.set_value(result); });
  // An activity that was never started gets the same answer as a cancelled one, so callers need to
  // handle only one code.
  EXPECT_EQ(stopped.get_future().get(), std::unexpected(std::string("assistant_stopped")));
}

}  // namespace
}  // namespace velun_lib::assistant::projects
