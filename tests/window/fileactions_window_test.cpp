// The main window's file actions end to end in the real window, signed in
// against the local service, with real transfers to and from its object
// storage: a folder is created, two files uploaded through the shell's file
// chooser (answered by the test flavour), one renamed and moved into the
// folder, the other moved to Recently Deleted and brought back with Ctrl+Z,
// then restored from Recently Deleted, downloaded and opened in the
// desktop's default application (a test one that records the URI), given a
// newer version whose older one is then restored from the history; last,
// Recently Deleted is emptied after the service changed it while the
// question was on screen. Every step is checked at the service.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signed_in_window.hpp"
#include "x_watch.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

const std::string alpha_bytes = "alpha: the first uploaded file\n";
const std::string bravo_bytes = "bravo: the second uploaded file\n";
const std::string bravo_newer_bytes = "bravo, its newer version, a little longer\n";

// The desktop's side of the test: the local files, the Downloads folder,
// the default application for text files and the chooser's answers.
struct Computer {
  fs::path root;
  fs::path files() const { return root / "files"; }
  fs::path downloads() const { return root / "Downloads"; }
  fs::path opened() const { return root / "opened-uris"; }
  fs::path answers() const { return root / "open-dialog-answers"; }

  std::vector<std::string> prepare(Desktop& desktop) {
    root = desktop.root();
    fs::create_directories(files());
    std::ofstream(files() / "alpha.txt", std::ios::binary) << alpha_bytes;
    std::ofstream(files() / "bravo.txt", std::ios::binary) << bravo_bytes;
    std::ofstream(files() / "bravo newer.txt", std::ios::binary) << bravo_newer_bytes;
    fs::create_directories(downloads());
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
    // The default application of text files: records each URI it is given.
    const fs::path opener = root / "record-uri";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    fs::create_directories(root / "data/applications");
    std::ofstream(root / "data/applications/velun-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << opener.string()
        << " %u\nMimeType=text/plain;\nNoDisplay=true\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=velun-test-opener.desktop\n"
        << "[Added Associations]\ntext/plain=velun-test-opener.desktop;\n";
    std::ofstream(answers()).flush();
    return {"--open-dialog-answers", answers().string()};
  }

  // The next file chooser's answer: these local files.
  void answer_next(const std::vector<std::string>& names) const {
    json paths = json::array();
    for (const auto& name : names) paths.push_back((files() / name).string());
    std::ofstream(answers(), std::ios::app) << paths.dump() << "\n";
  }
};

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// A DELETE at the service's API as another device of the account would send
// it; the HTTP status.
long delete_at_service(const ServiceTrust& trust, const std::string& path) {
  CURL* easy = curl_easy_init();
  const std::string url = "https://api.velun.app" + path;
  const std::string route = "api.velun.app:443:127.0.0.1:" + std::to_string(trust.port());
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer tok");
  curl_slist* connect = curl_slist_append(nullptr, route.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
  curl_easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file().c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(connect);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return status;
}

const std::string& helpers() {
  static const std::string text =
      main_window_helpers + read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/fileactions_window_test.js");
  return text;
}

struct FileActionsWindow {
  Computer computer;
  SignedInWindow window{"fileactions",
                        json::array({{{"file", "notes.txt"}, {"content", "notes"}}}),
                        "notes.txt",
                        [this](Desktop& desktop) { return computer.prepare(desktop); }};

  json page(const std::string& body) { return window.app().eval(helpers() + body); }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"key", "--delay", "30"};
    args.insert(args.end(), keys.begin(), keys.end());
    window.hand(args);
  }
  // Replaces the focused dialog field's text by typing, and submits it.
  void type_into_dialog(const std::string& text) {
    page("await dialogField(); return true;");
    keys({"ctrl+a"});
    window.hand({"type", "--delay", "30", text});
    keys({"Return"});
    page("await dialogGone(); return true;");
  }
  std::string file_id(const std::string& name) {
    return window.wait_files({{"name", name}, {"deleted", false}}, {{"status", "ready"}}).at(0).at("id");
  }

  // The first message dialog on screen whose texts hold part, once there.
  json message_dialog(const std::string& part) {
    json shown = nullptr;
    json seen;
    wait_windows(window.desktop().display(), [&] {
      seen = window.app().request({{"dialogs", true}}).at("value");
      for (const auto& dialog : seen) {
        const std::string text = dialog.value("text", "") + "\n" + dialog.value("secondary", "");
        if (dialog.contains("xid") && text.find(part) != std::string::npos) shown = dialog;
      }
      return !shown.is_null();
    });
    EXPECT_FALSE(shown.is_null()) << "no dialog says " << part << "; on screen: " << seen.dump();
    return shown;
  }
  void click_destructive(const json& dialog) {
    for (const auto& button : dialog.at("buttons")) {
      if (!button.value("destructive", false)) continue;
      window.hand({"mousemove", "--sync", std::to_string(button.at("x").get<int>()),
                   std::to_string(button.at("y").get<int>()), "click", "1"});
      return;
    }
    ADD_FAILURE() << "no destructive button: " << dialog.dump();
  }
};

TEST(FileActionsWindow, FoldersUploadsTrashDownloadsAndVersionsEndToEnd) {
  FileActionsWindow t;
  Process& app = t.window.app();
  t.window.focus_page();

  // A new folder, named by typing.
  t.page("await press('New folder'); return true;");
  t.type_into_dialog("Plans");
  t.page("await listedWith('Plans'); return true;");
  const std::string plans_id = t.window.wait_folders({{"name", "Plans"}, {"parentId", nullptr}, {"deleted", false}}).at(0).at("id");

  // Two files uploaded through the file chooser into the cloud's top level.
  t.computer.answer_next({"alpha.txt", "bravo.txt"});
  t.page("await press('Upload'); await listedWith('alpha.txt'); await listedWith('bravo.txt'); return true;");
  const auto chooser = app.wait_event("open-dialog");
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->at("answer").size(), 2u) << chooser->dump();
  EXPECT_FALSE(chooser->value("directory", true));
  const std::string alpha_id = t.file_id("alpha.txt");
  const std::string bravo_id = t.file_id("bravo.txt");
  const std::string bravo_first_content =
      t.window.wait_files({{"id", bravo_id}}).at(0).at("current").at("id");
  const std::string alpha_content = t.window.wait_files({{"id", alpha_id}}).at(0).at("current").at("id");
  EXPECT_EQ(t.window.stored_sha256(alpha_content), sha256_hex(alpha_bytes));
  EXPECT_EQ(t.window.stored_sha256(bravo_first_content), sha256_hex(bravo_bytes));

  // Renamed with F2, then moved into Plans with Ctrl+Shift+M.
  t.page("await selectRow('alpha.txt'); return true;");
  t.keys({"F2"});
  t.type_into_dialog("alpha renamed.txt");
  t.page("await listedWith('alpha renamed.txt'); return true;");
  t.window.wait_files({{"id", alpha_id}, {"name", "alpha renamed.txt"}});
  t.page("await selectRow('alpha renamed.txt'); return true;");
  t.keys({"ctrl+shift+m"});
  t.page("const plans = " + json(plans_id).dump() + ";" + R"(
    const select = await wait(() => [...document.querySelectorAll('.properties-form select')]
      .find((s) => !s.disabled && [...s.options].some((o) => o.value === plans)), 'the folder choice');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, plans);
    select.dispatchEvent(new Event('change', { bubbles: true }));
    (await wait(() => { const b = document.querySelector('.properties-form button[type=submit]'); return b && !b.disabled && b; },
                'the move button')).click();
    await toast('Moved “alpha renamed.txt” to “Plans”.');
    await wait(() => !anyRow('alpha renamed.txt'), 'the moved row gone');
    return true;
  )");
  t.window.wait_files({{"id", alpha_id}, {"folderId", plans_id}, {"deleted", false}});

  // Moved to Recently Deleted with Delete, brought back with Ctrl+Z.
  t.page("await selectRow('bravo.txt'); return true;");
  t.keys({"Delete"});
  t.page("await toast('Moved “bravo.txt” to Recently Deleted.'); await idle(); return true;");
  t.window.wait_files({{"id", bravo_id}, {"deleted", true}});
  t.keys({"ctrl+z"});
  t.page("await toast('Restored “bravo.txt”.'); await listedWith('bravo.txt'); return true;");
  t.window.wait_files({{"id", bravo_id}, {"deleted", false}});

  // Deleted again, and restored from Recently Deleted.
  t.page("await selectRow('bravo.txt'); return true;");
  t.keys({"Delete"});
  t.window.wait_files({{"id", bravo_id}, {"deleted", true}});
  t.page(R"(
    await wait(() => !anyRow('bravo.txt'), 'the deleted row gone');
    await press('Recently Deleted');
    // The row's own Restore, with no row selected.
    await press('Restore', await wait(() => anyRow('bravo.txt'), 'bravo.txt in Recently Deleted'));
    await wait(() => !anyRow('bravo.txt'), 'the restored row gone from Recently Deleted');
    return true;
  )");
  t.window.wait_files({{"id", bravo_id}, {"deleted", false}});

  // Downloaded into Downloads and opened in the default application.
  t.page("await press('All files'); await listedWith('bravo.txt'); await selectRow('bravo.txt'); return true;");
  t.keys({"ctrl+o"});
  const std::string opened = wait_file(t.computer.opened(), [](const std::string& text) {
    return text.find('\n') != std::string::npos;
  });
  // The application is handed the file's URI, or its path where the desktop
  // hands local files over as paths.
  std::string given = opened.substr(0, opened.find('\n'));
  if (given.starts_with("file://")) given.erase(0, 7);
  EXPECT_EQ(given, (t.computer.downloads() / "bravo.txt").string()) << opened;
  EXPECT_EQ(read_bytes(t.computer.downloads() / "bravo.txt"), bravo_bytes);

  // A newer version from the chooser, then the first one restored from the history.
  t.computer.answer_next({"bravo newer.txt"});
  t.page(R"(
    await fromMenu('bravo.txt', 'Upload newer version');
    (await wait(() => { const b = document.querySelector('.properties-form button[type=submit]'); return b && !b.disabled && b; },
                'the newer version button')).click();
    return true;
  )");
  const json newer = t.window.wait_files({{"id", bravo_id}}, {{"number", 2}, {"status", "ready"}});
  EXPECT_EQ(t.window.stored_sha256(newer.at(0).at("current").at("id")), sha256_hex(bravo_newer_bytes));
  t.page("const first = " + json(bravo_first_content).dump() + ";" + R"(
    await wait(() => { const row = fileRow('bravo.txt'); return row && row.textContent.includes('v2'); }, 'the v2 badge');
    await fromMenu('bravo.txt', 'Version history');
    const row = await wait(() => document.querySelector(`.version-row[data-version-id="${first}"]`), 'version 1');
    await press('Restore as new version', row);
    await press('Confirm', row);
    await wait(() => document.body.textContent.includes('The content has been restored as a new version.'), 'the restore');
    return true;
  )");
  const json restored = t.window.wait_files({{"id", bravo_id}}, {{"number", 3}, {"status", "ready"}});
  EXPECT_EQ(t.window.stored_sha256(restored.at(0).at("current").at("id")), sha256_hex(bravo_bytes));
  const json versions = control(t.window.service, "GET", "/state").at("versions");
  std::size_t ready_versions = 0;
  for (const auto& version : versions) {
    ready_versions += version.value("fileId", "") == bravo_id && version.value("status", "") == "ready";
  }
  EXPECT_EQ(ready_versions, 3u) << versions.dump();

  // Recently Deleted emptied after another device deleted a file while the question was asked.
  t.page(R"(
    const sheet = document.querySelector('.version-history');
    if (sheet) { sheet.querySelector('.dialog-actions .button.primary').click();
                 await wait(() => !document.querySelector('.version-history'), 'the history closed'); }
    await selectRow('notes.txt');
    return true;
  )");
  t.keys({"Delete"});
  t.window.wait_files({{"name", "notes.txt"}, {"deleted", true}});
  t.page(R"(
    await wait(() => !anyRow('notes.txt'), 'the deleted row gone');
    await press('Recently Deleted');
    await wait(() => anyRow('notes.txt'), 'notes.txt in Recently Deleted');
    buttonNamed('Delete everything permanently').click();
    return true;
  )");
  const json first_question = t.message_dialog("Permanently delete everything in Recently Deleted? 1 item");
  ASSERT_FALSE(first_question.is_null()) << app.stderr_text();
  EXPECT_EQ(delete_at_service(t.window.trust, "/files/" + alpha_id), 204);
  t.click_destructive(first_question);
  const json second_question = t.message_dialog("Recently Deleted has changed in the meantime.");
  ASSERT_FALSE(second_question.is_null()) << app.stderr_text();
  EXPECT_NE(second_question.dump().find("2 items"), std::string::npos) << second_question.dump();
  t.click_destructive(second_question);
  t.page("await wait(() => document.body.textContent.includes('There are no deleted files or folders.'), 'the empty trash');"
         "return true;");
  const json state = control(t.window.service, "GET", "/state");
  for (const auto& file : state.at("files")) {
    EXPECT_FALSE(file.value("deleted", false)) << "left in Recently Deleted: " << file.dump();
  }
  EXPECT_EQ(control(t.window.service, "GET", "/requests?path=/trash/empty").size(), 2u);
}

}  // namespace
}  // namespace window_test
