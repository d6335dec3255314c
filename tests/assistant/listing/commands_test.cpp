// The listing and small read commands through the dispatcher, as the page
// calls them: argument decoding, the session frame and the replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "assistant/assistant.hpp"
#include "support/command_call.hpp"
#include "support/file_manager.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Commands are called by name with JSON text as arguments, so decoding is tested together with the
// command itself. The session is placed straight into the assistant by open_session(), which lets
// a test compare the replies before and after.
class ListingCommands : public ::testing::Test {
 protected:
  ListingCommands() {
    temp.file("home/Documents/a.txt", "a");
    temp.file("home/Documents/b.pdf", "bb");
    // Hands the assistant to the app's managed states; the tests keep using the same object
    // through engine.
    app.states().manage(engine);
  }
  // Builds the session in memory with Documents as its one root, without going through the opening
  // command.
  void open_session() {
    Session session;
    session.instance = "i";
    session.store.roots = {home / "Documents"};
    auto open = engine->session()->lock();
    **open = std::move(session);
  }
  // "error <reply>" for a rejection, else the reply's JSON.
  std::string call(const std::string& name, const json& args) {
    const auto reply = velun_test::call_command(app, name, args.dump());
    // The prefix keeps a rejection apart from a successful reply whose JSON happens to be a string
    // as well.
    return std::string(reply.kind == velun_shell::ReplyValue::Kind::Error ? "error " : "") + reply.json;
  }

  velun_test::TempFolder temp;
  fs::path home = fs::canonical(temp.folder("home"));
  velun_test::HomeAt at{home};
  velun_test::FakeApp app;
  std::shared_ptr<Assistant> engine = std::make_shared<Assistant>(content::SharedPolicies::shared());
};

TEST_F(ListingCommands, FiltersAreCheckedBeforeAnyWork) {
  open_session();
  const auto list = [&](const json& filters) {
    return call("assistant_list", {{"path", "~/Documents"}, {"recursive", false}, {"cursor", 0}, {"filters", filters}});
  };
  // Collects names into a set, because the order in which a folder is read is not fixed.
  const auto names = [](const std::string& reply) {
    std::set<std::string> out;
    const auto listing = json::parse(reply);
    for (const auto& item : listing.at("items")) out.insert(item.at("name").get<std::string>());
    return out;
  };
  EXPECT_EQ(names(list(json::object())), (std::set<std::string>{"a.txt", "b.pdf"}));
  // The space and the capitals in " PDF" do not matter: it still selects b.pdf.
  EXPECT_EQ(names(list(json{{"extensions", " PDF"}})), std::set<std::string>{"b.pdf"});
  // The array form goes by position: the empty first element leaves the name unfiltered and the
  // second is the extension.
  EXPECT_EQ(names(list(json{"", "txt"})), std::set<std::string>{"a.txt"});
  // A negative size decodes as text and fails later, when the bounds are read, so it answers with
  // a code.
  EXPECT_EQ(list(json{{"minSize", "-1"}}), "error \"invalid_request\"");
  // The command layer's own argument errors: texts, not codes.
  for (const auto& refused : {json{{"name", "a"}}, json{{"nameContains", nullptr}}, json{{"minSize", 1}},
                              json{"", "", "", "", "", "", ""}, json("a")}) {
    const auto reply = list(refused);
    EXPECT_TRUE(reply.starts_with("error ")) << refused;
    EXPECT_NE(reply.find("filters"), std::string::npos) << reply;
  }
}

TEST_F(ListingCommands, TheSessionCommandsNeedAnOpenSession) {
  const auto path = (home / "Documents/a.txt").native();
  EXPECT_EQ(call("assistant_tags", {{"path", path}}), "error \"assistant_path_denied\"");
  EXPECT_EQ(call("assistant_rename_preview", {{"path", path}, {"name", "c.txt"}}), "error \"assistant_path_denied\"");
  EXPECT_EQ(call("assistant_reveal", {{"path", path}}), "error \"assistant_path_denied\"");
  EXPECT_EQ(call("assistant_stat", {{"path", path}, {"descend", false}}), "error \"assistant_path_denied\"");
  open_session();
  EXPECT_EQ(call("assistant_tags", {{"path", path}}), "[]");
  // The wanted name belongs to another file in the folder, so the preview numbers it.
  EXPECT_EQ(call("assistant_rename_preview", {{"path", path}, {"name", "b.pdf"}}), "\"b (2).pdf\"");
  // An activity that was never registered counts as stopped, even with a session open.
  EXPECT_EQ(call("assistant_tags", {{"path", path}, {"activityId", "never registered"}}),
            "error \"assistant_stopped\"");
  const auto item = json::parse(call("assistant_stat", {{"path", path}, {"descend", false}, {"summary", true}}));
  EXPECT_EQ(item["name"], "a.txt");
  // The fixture wrote the single character "a" into this file.
  EXPECT_EQ(item["size"], 1u);
  const auto space = json::parse(call("assistant_disk_space", json::object()));
  EXPECT_TRUE(space.is_number_unsigned()) << space;
}

// The item is shown by the file manager on the session bus (the folder
// fallback without one is the launcher's, tested with it).
TEST_F(ListingCommands, RevealAsksTheFileManager) {
  if (!velun_test::session_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
  // A real file manager could be started to take the request instead of the fake one below, and
  // would open a window.
  if (velun_test::file_manager_activatable()) GTEST_SKIP() << "this session bus starts a real file manager";
  open_session();
  velun_test::FileManager manager;
  ASSERT_TRUE(manager.ready());
  const auto item = home / "Documents/b.pdf";
  // The command is given the short form with "~", yet the file manager receives the absolute path
  // as a file URI.
  EXPECT_EQ(call("assistant_reveal", {{"path", "~/Documents/b.pdf"}}), "null");
  EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + item.native()});
}

}  // namespace
}  // namespace velun_lib::assistant
