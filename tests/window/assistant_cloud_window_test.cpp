// The assistant's cloud and account actions in the real window, signed in
// against the local service's scripted model, with a folder of the home
// granted as well: one request renames a cloud file; a second one describes
// a file, makes a link to another and changes the inbox's senders. Each
// approval card is read for what it says will change and approved with the
// test's pointer; the service's own state shows every change. The second
// receipt's "Undo everything" is a card of its own, approved with a click:
// the description is back, the link revoked and the senders as they were.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "scripted_model.hpp"
#include "signed_in_window.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* renamed_to = "raport 2026.txt";
constexpr const char* description = "Notatki ze spotkania zarządu";
constexpr const char* new_sender = "szef@velun.test";

std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// A request at the service's API as another device of the account would
// send it; the answer's JSON (null when there is none).
json at_service(const ServiceTrust& trust, const char* method, const std::string& path, const std::string& body = "") {
  CURL* easy = curl_easy_init();
  const std::string url = "https://api.velun.app" + path;
  const std::string route = "api.velun.app:443:127.0.0.1:" + std::to_string(trust.port());
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer tok");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_slist* connect = curl_slist_append(nullptr, route.c_str());
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
  if (!body.empty()) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
  curl_easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file().c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  const CURLcode done = curl_easy_perform(easy);
  curl_slist_free_all(connect);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  if (done != CURLE_OK) ADD_FAILURE() << method << " " << path << ": " << curl_easy_strerror(done);
  return json::parse(answer, nullptr, false);
}

class AssistantCloud : public ::testing::Test {
 protected:
  std::vector<std::string> prepare(Desktop& desktop) {
    folder = desktop.root() / "home/Dokumenty";
    answers = desktop.root() / "open-dialog-answers";
    fs::create_directories(folder);
    std::ofstream(folder / "plan.txt") << "plan\n";
    std::ofstream(answers).flush();
    return {"--open-dialog-answers", answers.string()};
  }

  Process& app() { return window.app(); }

  json page(const std::string& lines) {
    static const std::string helpers =
        page_waits + read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/assistant_conversation_window_test.js") +
        R"(
const lastReceipt = () => inDock('.assistant-receipt').at(-1);
const cardText = () => wait(() => approveButton() && textOf(inDock('.assistant-card').at(-1)), 'an approval card');
)";
    return app().eval(helpers + lines, std::chrono::seconds(90));
  }

  std::pair<int, int> page_origin() { return window.page_origin(); }

  void click(const json& at) {
    ASSERT_TRUE(at.is_object()) << at.dump() << "\n" << seen();
    const auto [x, y] = page_origin();
    window.hand({"mousemove", "--sync", std::to_string(x + at.at("x").get<int>()),
                 std::to_string(y + at.at("y").get<int>()), "click", "1"});
  }

  std::string seen() {
    std::string said = "the dock: " + page("return textOf(dock());").dump();
    for (const auto& record : control(window.service, "GET", "/requests?path=/ai/messages")) {
      said += "\n  sent to the model: " + record.value("path", "");
    }
    return said + "\n" + app().stderr_text();
  }

  // Types a request into the message box and sends it with Enter.
  void ask(const std::string& text) {
    click(page("return await placeOf(await wait(() => dock()?.querySelector('.assistant-composer textarea'),"
               " 'the message box'));"));
    window.hand({"type", "--delay", "20", text});
    window.hand({"key", "Return"});
  }

  void script(const json& reply) {
    control(window.service, "POST", "/scripts",
            {{"method", "POST"}, {"path", "/ai/messages"}, {"times", 1}, {"reply", reply}});
  }

  json state() { return control(window.service, "GET", "/state"); }

  // The service's record of a file by its id.
  json file_named(const std::string& id) {
    const json files = state().at("files");
    for (const auto& file : files) {
      if (file.value("id", "") == id) return file;
    }
    ADD_FAILURE() << "the service has no file " << id << ": " << files.dump().substr(0, 2000);
    return json::object();
  }

  json senders() { return state().at("accounts").at(0).at("inbox").at("allowedSenders"); }

  fs::path folder;
  fs::path answers;
  SignedInWindow window{"cloudassistant",
                        json::array({{{"file", "raport.txt"}, {"content", "raport"}},
                                     {{"file", "notatki.txt"}, {"content", "notatki"}},
                                     {{"file", "umowa.pdf"}, {"content", "umowa"}}}),
                        "raport.txt", [this](Desktop& desktop) { return prepare(desktop); }};
};

TEST_F(AssistantCloud, RenamesDescribesSharesAndChangesSendersThenUndoesInTheRealWindow) {
  const std::string report = window.id_of("raport.txt");
  const std::string notes = window.id_of("notatki.txt");
  const std::string contract = window.id_of("umowa.pdf");
  ASSERT_FALSE(report.empty() || notes.empty() || contract.empty()) << window.seeded.dump();
  const json inbox = at_service(window.trust, "POST", "/account/inbox", "{}");
  ASSERT_TRUE(inbox.contains("allowedSenders")) << inbox.dump();
  const json senders_before = inbox.at("allowedSenders");

  // The home folder granted from the access panel, through the folder chooser.
  click(page("return await placeOf(await wait(() => dock()?.querySelector('.assistant-no-grants button'),"
             " 'the offer to grant a folder'));"));
  {
    const json choose = page("return await buttonPlace('Choose folder', () => dock()?.querySelector('.assistant-access'));");
    std::ofstream(answers, std::ios::app) << json::array({folder.string()}).dump() << "\n";
    click(choose);
  }
  ASSERT_TRUE(app().wait_event("open-dialog")) << app().stderr_text();
  page(R"(return await wait(() => inDock('.assistant-access-roots li .assistant-access-root').map(textOf)
      .some((root) => root.endsWith('Dokumenty')), 'the granted folder');)");
  click(page("return await buttonPlace('Close');"));

  // The newest script answers first.
  script(model_reply("Cofnięte."));
  script(model_reply("Gotowe."));
  script(model_reply("", {{"set_descriptions", {{"items", json::array({{{"fileId", notes}, {"description", description}}})}}},
                          {"create_share",
                           {{"fileId", contract},
                            {"mode", "link"},
                            {"expiresInHours", 48},
                            {"password", nullptr},
                            {"maxDownloads", 3}}},
                          {"set_inbox_senders", {{"allowedSenders", json::array({new_sender})}}}}));
  script(model_reply("Zmieniłem nazwę."));
  script(model_reply("", {{"rename_cloud", {{"items", json::array({{{"id", report}, {"kind", "file"}, {"newName", renamed_to}}})}}}}));

  // A cloud rename: the card names the file before and after.
  ask("Rename the report");
  const json rename_card = page("return await cardText();");
  ASSERT_TRUE(rename_card.is_string()) << rename_card.dump() << "\n" << seen();
  EXPECT_NE(rename_card.get<std::string>().find("raport.txt"), std::string::npos) << rename_card.dump();
  EXPECT_NE(rename_card.get<std::string>().find(renamed_to), std::string::npos) << rename_card.dump();
  EXPECT_EQ(file_named(report).value("name", ""), "raport.txt") << "renamed before the approval";
  click(page("return await placeOf(await wait(approveButton, 'the approve button'));"));
  ASSERT_EQ(control(window.service, "GET", "/wait?path=/ai/messages&count=2").size(), 2u);
  ASSERT_TRUE(page("return await settled();").is_object()) << seen();
  EXPECT_EQ(file_named(report).value("name", ""), renamed_to);

  // The second request: one card with a description, a link and the inbox's
  // senders, each saying what will change.
  ask("Describe the notes, share the contract and let my boss send files");
  const json account_card = page("return await cardText();");
  ASSERT_TRUE(account_card.is_string()) << account_card.dump() << "\n" << seen();
  const std::string shown = account_card.get<std::string>();
  for (const std::string& expected :
       {std::string(description), std::string("notatki.txt"), std::string("umowa.pdf"), std::string("48 h"),
        std::string("Anyone with the link can download the file."), std::string(new_sender)}) {
    EXPECT_NE(shown.find(expected), std::string::npos) << "the card does not show " << expected << ": " << shown;
  }
  EXPECT_EQ(senders(), senders_before) << "changed before the approval";
  click(page("return await placeOf(await wait(approveButton, 'the approve button'));"));

  // The new link is shown to the user once, in the link sheet.
  click(page("return await placeOf(await wait(() => [...document.querySelectorAll('.dialog-actions button')]"
             ".find((button) => textOf(button) === 'Done'), 'the link sheet'));"));
  ASSERT_EQ(control(window.service, "GET", "/wait?path=/ai/messages&count=4").size(), 4u);
  ASSERT_TRUE(page("return await settled();").is_object()) << seen();
  EXPECT_EQ(file_named(notes).value("description", ""), description);
  EXPECT_EQ(senders(), json::array({new_sender}));
  const json shares = at_service(window.trust, "GET", "/shares");
  ASSERT_EQ(shares.at("shares").size(), 1u) << shares.dump();
  EXPECT_EQ(shares.at("shares").at(0).value("fileId", ""), contract);
  EXPECT_TRUE(shares.at("shares").at(0).at("revokedAt").is_null()) << shares.dump();

  // Undone from the second receipt: a card of its own listing its steps,
  // approved with a click.
  click(page("return await buttonPlace('Undo everything', lastReceipt);"));
  const json undo_card = page("return await cardText();");
  ASSERT_TRUE(undo_card.is_string()) << undo_card.dump() << "\n" << seen();
  EXPECT_NE(undo_card.get<std::string>().find("umowa.pdf"), std::string::npos) << undo_card.dump();
  click(page("return await placeOf(await wait(approveButton, 'the undo card'));"));
  ASSERT_EQ(control(window.service, "GET", "/wait?path=/ai/messages&count=5").size(), 5u);
  const json undone = page("return await settled();");
  ASSERT_TRUE(undone.is_object()) << undone.dump() << "\n" << seen();
  EXPECT_EQ(undone.value("errors", json()), json::array()) << undone.dump();
  EXPECT_TRUE(file_named(notes).at("description").is_null()) << file_named(notes).dump();
  EXPECT_EQ(senders(), senders_before);
  const json revoked = at_service(window.trust, "GET", "/shares");
  EXPECT_FALSE(revoked.at("shares").at(0).at("revokedAt").is_null()) << revoked.dump();
  // A cloud rename keeps no undo: the report keeps its new name.
  EXPECT_EQ(file_named(report).value("name", ""), renamed_to);
}

}  // namespace
}  // namespace window_test
