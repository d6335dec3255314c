// One conversation with the assistant in the real window, signed in against
// the local service's scripted model, with the real native commands on a
// temporary home, driven with the test's pointer and keys as a user would:
// a folder of invoices is granted through the access panel and the shell's
// folder chooser (answered by the test flavour); a typed request makes the
// model list that folder (the real listing goes back to it) and propose a
// rename; the approval card is approved with a click, the file is renamed
// on disk, the Polish answer is copied with its button and read back from
// the desktop's clipboard, and the receipt's undo brings every file back as
// it was. The access panel, the chat, the card and its preview of the
// changes are kept as screenshots in the desktop's light and dark schemes
// beside the test program ("conversation-<what>-<scheme>.png").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scripted_model.hpp"
#include "signed_in_window.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// The granted folder's files, names and contents with Polish letters.
const Files invoices = {
    {"faktura styczeń.txt", "Faktura 1/2026: 1 230,00 zł\n"},
    {"faktura luty.txt", "Faktura 2/2026: 980,50 zł\n"},
    {"zażółć gęślą jaźń.md", "# Notatki\nżółw, źdźbło\n"},
};
constexpr const char* renamed_from = "faktura styczeń.txt";
constexpr const char* renamed_to = "2026-01 faktura.txt";
constexpr const char* request_text = "Rename the January invoice";
const std::string answer_text =
    "Zmieniłem nazwę „faktura styczeń.txt” na „2026-01 faktura.txt”. Czy mam uporządkować też pozostałe faktury?";

// Every regular file of a folder with its bytes: what the user would
// compare, independent of the order a listing gives.
Files files_in(const fs::path& folder) {
  Files found;
  for (const auto& entry : fs::directory_iterator(folder)) found[entry.path().filename().string()] = read_bytes(entry);
  return found;
}

std::string decode_base64(const std::string& encoded) {
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0) return "";
  // The block decoder counts the padding's bytes too.
  const std::size_t padding = encoded.size() - encoded.find_last_not_of('=') - 1;
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

// The bodies the application sent to the model so far, oldest first.
std::vector<std::string> model_requests(const velun_test::TestService& service) {
  std::vector<std::string> bodies;
  for (const auto& record : control(service, "GET", "/requests?path=/ai/messages")) {
    bodies.push_back(decode_base64(record.value("bodyBase64", "")));
  }
  return bodies;
}

// What another application reads from the desktop's clipboard as text.
std::string desktop_clipboard(Desktop& desktop) {
  const fs::path out = desktop.root() / "clipboard.txt";
  fs::remove(out);
  desktop.run_tool("sh", {"-c", "xclip -selection clipboard -o -t UTF8_STRING > '" + out.string() + "' 2>/dev/null"});
  return read_bytes(out);
}

class AssistantConversation : public ::testing::Test {
 protected:
  // The desktop's side, made before the signed-in start: the folder in the
  // home folder and the folder chooser's answers.
  std::vector<std::string> prepare(Desktop& desktop) {
    folder = desktop.root() / "home/Faktury 2026";
    answers = desktop.root() / "open-dialog-answers";
    fs::create_directories(folder);
    for (const auto& [name, bytes] : invoices) std::ofstream(folder / name, std::ios::binary) << bytes;
    std::ofstream(answers).flush();
    return {"--open-dialog-answers", answers.string()};
  }

  Process& app() { return window.app(); }
  Desktop& desktop() { return window.desktop(); }

  // Runs page lines after the harness's waits and this test's helpers.
  json page(const std::string& lines) {
    static const std::string helpers =
        page_waits + read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/assistant_conversation_window_test.js");
    return app().eval(helpers + lines, std::chrono::seconds(90));
  }

  std::pair<int, int> page_origin() { return window.page_origin(); }

  // Where a point of the page is on the screen.
  std::pair<int, int> on_screen(const json& at) {
    const auto [x, y] = page_origin();
    return {x + at.at("x").get<int>(), y + at.at("y").get<int>()};
  }

  // The left button pressed and released at a point of the page.
  void click(const json& at) {
    ASSERT_TRUE(at.is_object()) << at.dump();
    const auto [x, y] = on_screen(at);
    window.hand({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  }

  // What the dock says and what the model was sent, for a failure's message.
  std::string seen() {
    std::string said = "the dock: " + page("return textOf(dock());").dump() + "\nthe model was sent:";
    said += page("const key = Object.keys(dock()).find((k) => k.startsWith('__reactFiber'));"
                 "let fiber = dock()[key]; while (fiber && !fiber.memoizedProps?.controller) fiber = fiber.return;"
                 "const e = fiber?.memoizedProps.controller.getSnapshot().error;"
                 "return JSON.stringify({ error: String(e), code: e?.code, stack: e?.stack, message: e?.message });").dump();
    for (const auto& body : model_requests(window.service)) said += "\n  " + body.substr(0, 4000);
    return said + "\n" + app().stderr_text();
  }

  // Sets the desktop's colour scheme and waits until the page follows it.
  void scheme(bool dark) {
    ASSERT_EQ(desktop().run_tool("gsettings", {"set", "org.gnome.desktop.interface", "color-scheme",
                                               dark ? "prefer-dark" : "default"}),
              0);
    ASSERT_EQ(page(std::string("await scheme(") + (dark ? "true" : "false") + "); await painted(); return true;"),
              true);
  }

  // The window's page as the harness shoots and measures it, and the dock
  // cut out of it as a PNG beside the test program.
  Shot shoot_dock(const std::string& name) {
    const json box = page("await document.fonts.ready; await painted(); return dockBox();");
    const fs::path whole = desktop().root() / "page.png";
    const Shot measured = screenshot_window(desktop(), app(), whole, page_origin());
    const std::string crop = std::to_string(box.at("width").get<int>()) + "x" +
                             std::to_string(box.at("height").get<int>()) + "+" +
                             std::to_string(box.at("x").get<int>()) + "+" + std::to_string(box.at("y").get<int>());
    const fs::path shot = fs::path(VELUN_ARTIFACTS) / ("conversation-" + name + ".png");
    EXPECT_EQ(desktop().run_tool("convert", {whole.string(), "-crop", crop, "+repage", shot.string()}), 0);
    return measured;
  }

  // The dock in the light and then the dark scheme, back to light after;
  // the dark window must really be dark and show something.
  void shoot_both(const std::string& what) {
    const Shot light = shoot_dock(what + "-light");
    scheme(true);
    const Shot dark = shoot_dock(what + "-dark");
    scheme(false);
    EXPECT_GT(light.mean, 0.6) << what << ": the light window is not light";
    EXPECT_LT(dark.mean, 0.35) << what << ": the dark window is not dark";
    EXPECT_GT(light.deviation, 0.02) << what << ": the light shot shows nothing";
    EXPECT_GT(dark.deviation, 0.02) << what << ": the dark shot shows nothing";
  }

  fs::path folder;
  fs::path answers;
  SignedInWindow window{"conversation", json::array({{{"file", "notes.txt"}, {"content", "notes"}}}), "notes.txt",
                        [this](Desktop& desktop) { return prepare(desktop); }};
};

TEST_F(AssistantConversation, ListsRenamesCopiesAndUndoesInTheRealWindow) {
  ASSERT_EQ(desktop().run_tool("gsettings", {"get", "org.gnome.desktop.interface", "color-scheme"}), 0)
      << "the desktop's colour-scheme setting is not installed";

  // Where the test puts the page is where the page sees the pointer: every
  // click below relies on it. (A move's event may reach the
  // page after the next move was made: the page keeps every one.)
  {
    page("window.__pointer = []; addEventListener('mousemove', (event) => {"
         " window.__pointer.push([event.clientX, event.clientY]); tested(); }); return true;");
    for (const int step : {0, 1}) {
      const auto [x, y] = on_screen({{"x", 300 + step}, {"y", 200 + step}});
      window.hand({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    }
    const json found = app().request(
        {{"eval", page_waits + "return await wait(() => window.__pointer.some(([x, y]) => x === 301 && y === 201),"
                               " 'the pointer at 301, 201');"}},
        std::chrono::seconds(20));
    EXPECT_EQ(found.value("value", json()), true)
        << "the page is elsewhere on the screen; the page saw the pointer at "
        << page("return window.__pointer;").dump();
  }

  // The folder granted from the access panel, through the folder chooser.
  click(page("return await placeOf(await wait(() => dock()?.querySelector('.assistant-no-grants button'),"
             " 'the offer to grant a folder'));"));
  {
    const json choose = page("return await buttonPlace('Choose folder', () => dock()?.querySelector('.assistant-access'));");
    std::ofstream(answers, std::ios::app) << json::array({folder.string()}).dump() << "\n";
    click(choose);
  }
  const auto chooser = app().wait_event("open-dialog");
  ASSERT_TRUE(chooser) << app().stderr_text();
  EXPECT_TRUE(chooser->value("directory", false)) << chooser->dump();
  const json roots = page(R"(return await wait(() => {
      const shownRoots = inDock('.assistant-access-roots li .assistant-access-root').map(textOf);
      return shownRoots.some((root) => root.endsWith('Faktury 2026')) && shownRoots;
    }, 'the granted folder in the access panel');)");
  ASSERT_EQ(roots.size(), 1u) << roots.dump();
  shoot_both("access");

  // Back in the chat, the request typed into the message box and sent with
  // Enter. The model's replies are scripted in the order they are asked
  // for (the newest script answers first).
  const std::string path = folder.string();
  control(window.service, "POST", "/scripts",
          {{"method", "POST"}, {"path", "/ai/messages"}, {"times", 1}, {"reply", model_reply("Cofnięte.")}});
  control(window.service, "POST", "/scripts",
          {{"method", "POST"}, {"path", "/ai/messages"}, {"times", 1}, {"reply", model_reply(answer_text)}});
  control(window.service, "POST", "/scripts",
          {{"method", "POST"},
           {"path", "/ai/messages"},
           {"times", 1},
           {"reply", model_reply("", {{"rename_local",
                                       {{"items", json::array({{{"path", path + "/" + renamed_from}, {"newName", renamed_to}}})}}}})}});
  control(window.service, "POST", "/scripts",
          {{"method", "POST"},
           {"path", "/ai/messages"},
           {"times", 1},
           {"reply", model_reply("Sprawdzam folder.", {{"list_local", {{"path", path}, {"cursor", ""}}}})}});
  click(page("return await buttonPlace('Close');"));
  click(page("return await placeOf(await wait(() => dock()?.querySelector('.assistant-composer textarea'),"
             " 'the message box'));"));
  window.hand({"type", "--delay", "20", request_text});
  window.hand({"key", "Return"});

  // The card shows the rename the model proposed, after the model saw the
  // real listing of the folder.
  const json card = page("return await renameCard(" + json(renamed_from).dump() + ", " + json(renamed_to).dump() + ");");
  ASSERT_TRUE(card.is_object()) << card.dump() << "\n" << seen();
  EXPECT_EQ(card.value("rows", json()).size(), 1u) << card.dump();
  EXPECT_EQ(files_in(folder), invoices) << "something changed before the approval";
  {
    const auto sent = model_requests(window.service);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(request_text), std::string::npos) << sent[0];
    for (const auto& [name, bytes] : invoices) {
      EXPECT_EQ(sent[0].find(name), std::string::npos) << name;
      EXPECT_NE(sent[1].find(name), std::string::npos) << "the listing sent to the model lacks " << name;
    }
  }
  const json user = page("return shown().user;");
  EXPECT_EQ(user, json::array({request_text})) << user.dump();
  shoot_both("card");

  // The card's preview of the planned changes.
  click(page("return await buttonPlace('Details', () => dock()?.querySelector('.assistant-card'));"));
  const json preview = page(R"(const found = await wait(() => dock()?.querySelector('.assistant-plan-preview'), 'the plan preview');
    found.scrollIntoView({ block: 'start' }); await painted();
    return textOf(found);)");
  EXPECT_NE(preview.get<std::string>().find(renamed_to), std::string::npos) << preview.dump();
  shoot_both("preview");

  // Approved with a click: the plan runs and its receipt and the answer
  // follow; the file has its new name, nothing else changed.
  click(page("return await placeOf(await wait(approveButton, 'the approve button'));"));
  const json after = page("await wait(() => answerBubble(" + json(answer_text).dump() +
                          "), 'the answer'); return await settled();");
  ASSERT_TRUE(after.is_object()) << after.dump() << "\n" << seen();
  EXPECT_EQ(after.value("receipts", json()).size(), 1u) << after.dump();
  EXPECT_EQ(after.value("errors", json()), json::array()) << after.dump();
  Files renamed = invoices;
  renamed[renamed_to] = renamed.at(renamed_from);
  renamed.erase(renamed_from);
  EXPECT_EQ(files_in(folder), renamed);

  page("answerBubble(" + json(answer_text).dump() + ").scrollIntoView({ block: 'end' }); await painted(); return true;");
  shoot_both("chat");

  // The answer's copy button, clicked: the desktop's clipboard holds the
  // answer whole.
  click(page("return await placeOf(await wait(() => copyButtonOf(" + json(answer_text).dump() + "), 'the copy button'));"));
  EXPECT_EQ(page("return await wait(() => textOf(copyButtonOf(" + json(answer_text).dump() +
                 ")) === 'Copied' && 'Copied', 'the copy confirmed');"),
            "Copied");
  EXPECT_EQ(desktop_clipboard(desktop()), answer_text);

  // Undone from the receipt: the undo is a plan of its own, approved with a
  // click, and the folder is as it was.
  click(page("return await buttonPlace('Undo everything', () => dock()?.querySelector('.assistant-receipt'));"));
  click(page("return await placeOf(await wait(approveButton, 'the undo card'));"));
  ASSERT_EQ(control(window.service, "GET", "/wait?path=/ai/messages&count=4").size(), 4u);
  const json undone = page("return await settled();");
  ASSERT_TRUE(undone.is_object()) << undone.dump() << "\n" << seen();
  EXPECT_EQ(undone.value("receipts", json()).size(), 2u) << undone.dump();
  EXPECT_EQ(undone.value("errors", json()), json::array()) << undone.dump();
  EXPECT_EQ(files_in(folder), invoices);
}

}  // namespace
}  // namespace window_test
