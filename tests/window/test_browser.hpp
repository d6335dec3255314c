#pragma once
// A recording program made the desktop's default browser (a desktop entry
// in the desktop's data folder and mimeapps.list in its configuration
// folder, both temporary): every address handed to it is appended as a line
// to a file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.hpp"

namespace window_test {

// Installs the browser on desktop; the file of the addresses it was handed.
inline std::filesystem::path install_test_browser(const Desktop& desktop) {
  namespace fs = std::filesystem;
  const fs::path opened = desktop.root() / "browser-opened.txt";
  const fs::path script = desktop.root() / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(desktop.root() / "data/applications");
  std::ofstream(desktop.root() / "data/applications/velun-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  fs::create_directories(desktop.root() / "config");
  std::ofstream(desktop.root() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=velun-test-browser.desktop\n"
         "x-scheme-handler/http=velun-test-browser.desktop\n";
  return opened;
}

// The addresses the browser was handed so far, one a line.
inline std::string browser_record(const std::filesystem::path& record) {
  std::ifstream in(record, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool browser_opened(const std::filesystem::path& record, const std::string& url) {
  return browser_record(record).find(url + "\n") != std::string::npos;
}

// How many page loads the window has started so far (the test flavour's
// "page-load" reports): a link that leaves the window for the browser
// starts none.
inline int page_loads_started(Process& app) {
  int started = 0;
  app.wait_report(
      [&](const json& r) {
        started += r.value("event", "") == "page-load" && r.value("phase", "") == "started";
        return false;
      },
      std::chrono::milliseconds(0));
  return started;
}

}  // namespace window_test
