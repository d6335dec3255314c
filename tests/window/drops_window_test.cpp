// The main window's input in the real window, signed in against the local
// service: a file dragged from another application (velun_drag_source,
// moved by xdotool) onto a folder row reaches the page as a drop on that
// row, uploads into that folder at the service, and the page stays loaded; in the filter field Ctrl+O runs nothing,
// neither through the page nor through the File menu; Ctrl+R reloads the
// list once.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "signed_in_window.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

const std::string& page_helpers = main_window_helpers;

// A local file's URI, as a file manager puts it in a URI list.
std::string file_uri_of(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// Signed in to the stand-in's account, whose cloud root holds the folders
// Docs and Photos and the file notes.txt.
struct DropsWindow : SignedInWindow {
  DropsWindow()
      : SignedInWindow("drops",
                       json::array({{{"folder", "Docs"}}, {{"folder", "Photos"}}, {{"file", "notes.txt"}, {"content", "notes"}}}),
                       "Docs") {}
};

TEST(DropsWindow, AFileDraggedOntoAFolderRowIsDroppedOnThatRowAndThePageStays) {
  DropsWindow window;
  const fs::path file = window.computer->desktop.root() / "report one.txt";
  std::ofstream(file) << "a report";

  // Where the Docs row's middle is on the screen, and a mark that a new
  // document would not have.
  const json row = window.app().eval(page_helpers + keep_event("webview://drag-drop", "__drops") + R"(
    window.__sameDocument = true;
    const box = folderRow('Docs').getBoundingClientRect();
    return { id: folderRow('Docs').dataset.folderId, x: box.left + 40, y: box.top + box.height / 2,
             ratio: devicePixelRatio };
  )");
  const json view = window.view();
  const double ratio = row.at("ratio").get<double>();
  const int target_x = view.at("x").get<int>() + static_cast<int>(row.at("x").get<double>() * ratio);
  const int target_y = view.at("y").get<int>() + static_cast<int>(row.at("y").get<double>() * ratio);

  const std::string file_uri = file_uri_of(file);
  // Bottom right of the screen: away from the list, above every other window.
  Process source(VELUN_DRAG_SOURCE, {"1680", "840", file_uri}, window.computer->desktop.env());
  ASSERT_TRUE(source.wait_report([](const json& line) { return line.contains("ready"); }));

  window.hand({"mousemove", "--sync", "1780", "940", "mousedown", "1"});
  window.hand({"mousemove", "--sync", "1760", "920"});
  window.hand({"mousemove", "--sync", std::to_string(target_x - 20), std::to_string(target_y)});
  // The web view's origin on the screen, from where the drag entered it
  // (the window's reported place may leave out its menu bar).
  const json entered = window.app().eval(page_helpers + R"(
    return (await wait(() => window.__drops.find((event) => event.type === 'enter'), 'the drag entering')).position;
  )");
  const int origin_x = target_x - 20 - static_cast<int>(entered.at("x").get<double>());
  const int origin_y = target_y - static_cast<int>(entered.at("y").get<double>());
  window.hand({"mousemove", "--sync", std::to_string(origin_x + static_cast<int>(row.at("x").get<double>() * ratio)),
               std::to_string(origin_y + static_cast<int>(row.at("y").get<double>() * ratio))});
  // While the drag is over it, the row is the target and the overlay names it.
  const json over = window.app().eval(page_helpers + "const docs = " + row.at("id").dump() + ";" + R"(
    const row = await wait(() => document.querySelector('tr.drop-row')?.dataset.folderId === docs &&
                                 document.querySelector('tr.drop-row'), 'the Docs row under the drag');
    return { id: row.dataset.folderId, overlay: document.querySelector('.drop-overlay')?.textContent ?? '' };
  )");
  EXPECT_EQ(over.at("id"), row.at("id"));
  EXPECT_NE(over.value("overlay", "").find("Docs"), std::string::npos) << over.dump();
  window.hand({"mouseup", "1"});
  ASSERT_TRUE(source.wait_report([](const json& line) { return line.contains("ended"); }))
      << window.app().stderr_text();

  const json dropped = window.app().eval(page_helpers + R"(
    const drop = await wait(() => window.__drops.find((event) => event.type === 'drop'), 'the drop');
    await wait(() => !document.querySelector('tr.drop-row') && !document.querySelector('.drop-overlay'), 'the drag ended');
    const under = document.elementFromPoint(drop.position.x / devicePixelRatio, drop.position.y / devicePixelRatio);
    return { paths: drop.paths, rowId: under?.closest('[data-folder-id]')?.dataset.folderId ?? null,
             sameDocument: window.__sameDocument === true, listed: !!folderRow('Docs'), href: location.href };
  )");
  EXPECT_EQ(dropped.at("paths"), json::array({file.string()}));
  EXPECT_EQ(dropped.at("rowId"), row.at("id"));
  EXPECT_TRUE(dropped.value("sameDocument", false)) << "the dropped file replaced the page: " << dropped.dump();
  EXPECT_TRUE(dropped.value("listed", false));
  EXPECT_EQ(dropped.value("href", "").find("file:"), std::string::npos);

  // The file went up into Docs, its content as dropped.
  const json stored = window.wait_files({{"name", "report one.txt"}, {"deleted", false}}, {{"status", "ready"}});
  ASSERT_EQ(stored.size(), 1u) << stored.dump();
  EXPECT_EQ(stored[0].at("folderId"), row.at("id"));
  EXPECT_EQ(stored[0].at("current").at("size"), 8);
  EXPECT_EQ(window.stored_sha256(stored[0].at("current").at("id")), sha256_hex("a report"));
  // The upload's end reloads the list, which keeps its rows meanwhile.
  EXPECT_TRUE(window.app().eval(page_helpers + "return !!folderRow('Docs') && window.__sameDocument === true;"));
}

TEST(DropsWindow, CtrlOInTheFilterFieldRunsNothingAndCtrlRReloadsOnce) {
  DropsWindow window;
  window.focus_page();
  // A selected file that Ctrl+O could open, and the filter field focused.
  window.app().eval(page_helpers + keep_event("desktop://file-command", "__commands") + R"(
    [...document.querySelectorAll('tr[data-file-id]')].find((row) => row.textContent.includes('notes')).click();
    document.querySelector('input[type=search]').focus();
    return true;
  )");
  window.hand({"key", "--delay", "30", "ctrl+o", "x"});
  // The field took the "x" that followed, so Ctrl+O has been handled.
  const json after_open = window.app().eval(page_helpers + R"(
    const field = document.querySelector('input[type=search]');
    await wait(() => field.value === 'x', 'the typed x');
    await nextTurn();
    return { commands: window.__commands, toasts: document.querySelectorAll('.toast').length,
             focused: document.activeElement === field };
  )");
  EXPECT_EQ(after_open.at("commands"), json::array()) << after_open.dump();
  EXPECT_EQ(after_open.at("toasts"), 0) << after_open.dump();
  EXPECT_TRUE(after_open.value("focused", false));

  // Ctrl+R from the list, with the filter emptied again.
  window.app().eval(page_helpers + R"(
    const field = document.querySelector('input[type=search]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '');
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.blur();
    await wait(() => document.querySelectorAll('tr[data-row-id]').length === 3, 'the unfiltered list');
    // A reload keeps the rows on screen; the list says it is busy meanwhile.
    window.__docsRow = folderRow('Docs');
    window.__reloading = false;
    const list = document.querySelector('.file-list');
    new MutationObserver(() => { if (list.getAttribute('aria-busy') === 'true') window.__reloading = true; })
      .observe(list, { attributes: true, attributeFilter: ['aria-busy'] });
    return true;
  )");
  control(window.service, "DELETE", "/requests");
  window.hand({"key", "ctrl+r"});
  const json reloaded = window.app().eval(page_helpers + R"(
    await wait(() => window.__reloading && document.querySelector('.file-list').getAttribute('aria-busy') === 'false',
               'the reloaded list');
    await nextTurn();
    return { commands: window.__commands, sameRow: folderRow('Docs') === window.__docsRow };
  )");
  EXPECT_EQ(reloaded.at("commands"), json::array()) << "the File menu ran the key as well";
  EXPECT_TRUE(reloaded.value("sameRow", false)) << "the reload drew the rows anew";
  std::size_t listings = 0;
  for (const auto& request : control(window.service, "GET", "/requests?path=/items")) {
    listings += request.value("method", "") == "GET";
  }
  EXPECT_EQ(listings, 1u);
}

}  // namespace
}  // namespace window_test
