// A walk through the signed-in main window in the real window against the
// local service: the user signs in with the e-mailed code, browses the cloud
// root, a folder and its subfolder, goes back, forward and up (Ctrl+Up from
// the keyboard), filters the list, visits Recently Deleted, Shared and
// Buckets and drags the sidebar's splitter with the pointer. Each step
// checks what the window shows; the steps are kept as screenshots in the
// desktop's light and dark schemes beside the test program.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "keyring_desktop.hpp"
#include "service_control.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* email = "walker@velun.test";
constexpr const char* code = "161803";
constexpr const char* token = "walk-token";

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A request to the service's API as the seeded session, over TLS checked
// against the service's own authority; its JSON answer.
json api(const velun_test::TestService& service, const std::string& method, const std::string& path,
         const json& body) {
  CURL* easy = curl_easy_init();
  const std::string url = "https://127.0.0.1:" + std::to_string(service.https_port()) + path;
  const std::string ca = service.ca_pem();
  const std::string text = body.dump();
  curl_blob authority{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  headers = curl_slist_append(headers, ("authorization: Bearer " + std::string(token)).c_str());
  std::string reply;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authority);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  EXPECT_TRUE(result == CURLE_OK && status == 200) << method << " " << path << ": " << reply;
  return json::parse(reply, nullptr, false);
}

class MainWindowWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    const json tree = json::parse(R"([
      {"folder": "Projects", "children": [
        {"folder": "Plans", "children": [{"file": "plan.txt", "content": "the plan"}]},
        {"file": "brief.txt", "content": "a brief"},
        {"file": "budget.csv", "content": "1,2,3"}]},
      {"folder": "Photos"},
      {"file": "readme.txt", "content": "read me"},
      {"file": "old notes.txt", "content": "old", "deleted": true}])");
    const json seeded =
        control(service, "POST", "/reset",
                {{"accounts", {{{"email", email}, {"code", code}, {"token", token}, {"tree", tree}}}}});
    ids = seeded["accounts"][0]["ids"];
    api(service, "POST", "/shares", {{"fileId", ids["readme.txt"]}, {"mode", "link"}, {"expiresInHours", 48}});
    api(service, "POST", "/upload-requests",
        {{"folderId", ids["Photos"]}, {"title", "Holiday photos"}, {"expiresInDays", 7}});
    computer = std::make_unique<KeyringDesktop>(trust.args());
  }

  Process& app() { return *computer->app; }

  // Runs one step's lines after the walk's helpers; its answer.
  json step(const std::string& lines) {
    static const std::string helpers = read_bytes(fs::path(VELUN_SOURCE_DIR) / "tests/window/mainwindow_walk_test.js");
    return app().eval(page_waits + helpers + lines, std::chrono::seconds(60));
  }

  void hand(const std::vector<std::string>& args) { ASSERT_EQ(computer->desktop.run_tool("xdotool", args), 0); }

  // The page's rectangle of the screen as a PNG beside the test program,
  // and its brightness. The page's own idea of where it lies is taken: the
  // web view's place the window reports counts the menu bar twice.
  Shot shoot(const std::string& name, const std::string& scheme) {
    EXPECT_EQ(step("await document.fonts.ready; await painted(); return true;"), true);
    Desktop& desktop = computer->desktop;
    if (!page_origin) {
      page_origin = on_screen(0, 0);
      const json view = app().request({{"window", "main"}}).at("value").at("view");
      // The pointer rests on the footer, away from rows it would light up.
      hand({"mousemove", "--sync", std::to_string(page_origin->first + view.at("width").get<int>() - 10),
            std::to_string(page_origin->second + view.at("height").get<int>() - 10)});
    }
    return screenshot_window(desktop, app(), fs::path(VELUN_ARTIFACTS) / ("walk-" + name + "-" + scheme + ".png"),
                             page_origin);
  }

  // Where the page's point (x, y) is on the screen: the pointer is moved
  // into the page and the page tells where it saw it.
  std::pair<int, int> on_screen(double x, double y) {
    const json view = app().request({{"window", "main"}}).at("value").at("view");
    const int probe_x = view.at("x").get<int>() + view.at("width").get<int>() / 2;
    const int probe_y = view.at("y").get<int>() + view.at("height").get<int>() / 2;
    step("window.__pointer = null; addEventListener('mousemove', (event) => {"
         " window.__pointer = { x: event.clientX, y: event.clientY, ratio: devicePixelRatio }; tested(); });"
         "return true;");
    hand({"mousemove", "--sync", std::to_string(probe_x), std::to_string(probe_y)});
    hand({"mousemove", "--sync", std::to_string(probe_x + 1), std::to_string(probe_y)});
    const json seen = step("return await wait(() => window.__pointer, 'the pointer in the page');");
    const double ratio = seen.at("ratio").get<double>();
    const int origin_x = probe_x + 1 - static_cast<int>(seen.at("x").get<double>() * ratio);
    const int origin_y = probe_y - static_cast<int>(seen.at("y").get<double>() * ratio);
    return {origin_x + static_cast<int>(x * ratio), origin_y + static_cast<int>(y * ratio)};
  }

  velun_test::TestService service;
  ServiceTrust trust{service, "walk"};
  std::unique_ptr<KeyringDesktop> computer;
  json ids;
  std::optional<std::pair<int, int>> page_origin;
};

TEST_F(MainWindowWalk, SignInBrowseFilterPlacesAndTheSplitterInBothSchemes) {
  Desktop& desktop = computer->desktop;
  const std::vector<std::string> key = {"org.gnome.desktop.interface", "color-scheme"};
  const bool schemes = desktop.run_tool("gsettings", {"get", key[0], key[1]}) == 0;

  const json root = step(std::string("await signIn(") + json(email).dump() + ", " + json(code).dump() + ");" +
                         R"(return await shows({ heading: "All files", path: ["Cloud"],
                                rows: ["Photos", "Projects", "readme.txt"], back: false, forward: false,
                                current: "All files", footer: "3 items · 0 selected" });)");
  ASSERT_TRUE(root.is_object()) << root.dump() << "\n" << app().stderr_text();
  EXPECT_EQ(root.at("banners"), json::array()) << "a native call of the window failed";
  EXPECT_EQ(root.at("sidebar"), 232);
  const Shot root_light = shoot("root", "light");

  // Into the folder and its subfolder, then back, forward and up.
  EXPECT_TRUE(step(R"(await openRow("Projects");
    await shows({ heading: "Projects", path: ["Cloud", "Projects"], rows: ["Plans", "brief.txt", "budget.csv"],
                  back: true, forward: false, current: "Projects" });
    await openRow("Plans");
    return await shows({ heading: "Plans", path: ["Cloud", "Projects", "Plans"], rows: ["plan.txt"],
                         back: true, forward: false, current: null });)")
                  .is_object());
  shoot("subfolder", "light");
  EXPECT_TRUE(step(R"(toolbar("Back").click();
    await shows({ heading: "Projects", back: true, forward: true });
    toolbar("Back").click();
    await shows({ heading: "All files", rows: ["Photos", "Projects", "readme.txt"], back: false, forward: true });
    toolbar("Forward").click();
    await shows({ heading: "Projects", back: true, forward: true });
    toolbar("Forward").click();
    return await shows({ heading: "Plans", rows: ["plan.txt"], forward: false });)")
                  .is_object());
  // Up with the keys, from the list: a new step, so nothing lies ahead.
  const json view = app().request({{"window", "main"}}).at("value").at("view");
  hand({"mousemove", "--sync", std::to_string(view.at("x").get<int>() + view.at("width").get<int>() - 10),
        std::to_string(view.at("y").get<int>() + view.at("height").get<int>() - 10), "click", "1"});
  hand({"key", "ctrl+Up"});
  EXPECT_TRUE(step(R"(return await shows({ heading: "Projects", path: ["Cloud", "Projects"], back: true,
                                            forward: false });)")
                  .is_object());

  // The filter narrows the rows in the window alone.
  control(service, "DELETE", "/requests");
  EXPECT_TRUE(step(R"(const field = document.querySelector("input[type=search]");
    type(field, "b");
    await shows({ rows: ["brief.txt", "budget.csv"], footer: "2 items · 0 selected" });
    type(field, "bri");
    return await shows({ rows: ["brief.txt"], footer: "1 item · 0 selected" });)")
                  .is_object());
  shoot("filter", "light");
  EXPECT_TRUE(step(R"(type(document.querySelector("input[type=search]"), "");
    return await shows({ rows: ["Plans", "brief.txt", "budget.csv"] });)")
                  .is_object());
  EXPECT_EQ(control(service, "GET", "/requests?path=/items"), json::array()) << "the filter asked the service";

  // The places of the sidebar, as the service holds them.
  EXPECT_TRUE(step(R"(sidebarEntry("Recently Deleted").click();
    return await shows({ heading: "Recently Deleted", path: ["Cloud", "Recently Deleted"], rows: ["old notes.txt"],
                         current: "Recently Deleted" });)")
                  .is_object());
  shoot("trash", "light");
  EXPECT_TRUE(step(R"(sidebarEntry("Shared").click();
    await shows({ heading: "Shared", current: "Shared" });
    return await wait(() => document.querySelector(".shares-view")?.textContent.includes("readme.txt"), "the share");)")
                  .is_boolean());
  shoot("shared", "light");
  EXPECT_TRUE(step(R"(sidebarEntry("Buckets").click();
    await shows({ heading: "Buckets", current: "Buckets" });
    return await wait(() => document.querySelector(".buckets-view")?.textContent.includes("Holiday photos"),
                      "the bucket");)")
                  .is_boolean());
  shoot("buckets", "light");
  EXPECT_TRUE(step(R"(sidebarEntry("All files").click();
    return await shows({ heading: "All files", rows: ["Photos", "Projects", "readme.txt"] });)")
                  .is_object());

  // The splitter, dragged 80 pixels to the right with the pointer.
  // The splitter's pointer events are kept, so that the step waits for the
  // release rather than for a time.
  const json splitter = step(R"(const splitter = document.querySelector(".sidebar-splitter");
    window.__splitter = [];
    for (const name of ["pointerdown", "pointermove", "pointerup", "lostpointercapture"]) {
      splitter.addEventListener(name, (event) => { window.__splitter.push(`${name}@${Math.round(event.clientX)}`); tested(); });
    }
    const box = splitter.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };)");
  const auto [from_x, from_y] = on_screen(splitter.at("x").get<double>(), splitter.at("y").get<double>());
  const auto [to_x, to_y] = on_screen(splitter.at("x").get<double>() + 80, splitter.at("y").get<double>());
  hand({"mousemove", "--sync", std::to_string(from_x), std::to_string(from_y), "mousedown", "1"});
  hand({"mousemove", "--sync", std::to_string((from_x + to_x) / 2), std::to_string(to_y)});
  hand({"mousemove", "--sync", std::to_string(to_x), std::to_string(to_y), "mouseup", "1"});
  const json wider = step(R"(await wait(() => window.__splitter.includes("pointerup") ||
                                               window.__splitter.some((seen) => seen.startsWith("pointerup")), "the release");
    await painted();
    return { sidebar: seen().sidebar, width: Math.round(document.querySelector("#cloud-sidebar").getBoundingClientRect().width),
             events: window.__splitter };)");
  // The sidebar grew by what the pointer moved between press and release
  // (the screen's whole pixels make that 80 give or take one).
  const auto at = [&](const std::string& name) {
    for (const auto& event : wider.at("events")) {
      const std::string text = event.get<std::string>();
      if (text.starts_with(name + "@")) return std::stoi(text.substr(name.size() + 1));
    }
    return -1000;
  };
  const int moved = at("pointerup") - at("pointerdown");
  EXPECT_NEAR(moved, 80, 1) << wider.dump();
  EXPECT_EQ(wider.value("sidebar", 0), 232 + moved) << wider.dump();
  EXPECT_EQ(wider.value("width", 0), 232 + moved) << wider.dump();
  shoot("splitter", "light");

  if (!schemes) GTEST_SKIP() << "the desktop's colour-scheme setting is not installed: no dark shots";
  ASSERT_EQ(desktop.run_tool("gsettings", {"set", key[0], key[1], "prefer-dark"}), 0);
  ASSERT_EQ(step("return scheme(true);"), true) << "the page did not see the dark scheme";
  const Shot root_dark = shoot("root", "dark");
  EXPECT_LT(root_dark.mean, root_light.mean) << "the window did not follow the dark scheme";
  EXPECT_GT(root_dark.deviation, 0.02) << "the dark shot shows nothing";
  for (const auto& [place, name] : {std::pair{"Projects", "folder"}, std::pair{"Recently Deleted", "trash"},
                                    std::pair{"Shared", "shared"}, std::pair{"Buckets", "buckets"}}) {
    EXPECT_TRUE(step("sidebarEntry(" + json(place).dump() + ").click(); return await shows({ heading: " +
                     json(place).dump() + " });")
                    .is_object())
        << place;
    shoot(name, "dark");
  }
}

}  // namespace
}  // namespace window_test
