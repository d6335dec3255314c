// The page's copies of the native tables, read from the page's sources:
// the commands the window "main" may call (ui/src/shell/commands.ts), the
// events (ui/src/shell/events.ts), and the error catalogues'
// messages for the native error codes (ui/src/i18n/{en,pl}/errors.ts).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "events/events.hpp"
#include "lib/acl.hpp"
#include "lib/commands.hpp"
#include "lib/commands/errors.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path source_dir = VELUN_SOURCE_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text between the first `start` and the next `end` after it.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const auto from = text.find(start);
  if (from == std::string::npos) {
    ADD_FAILURE() << "no \"" << start << "\"";
    return {};
  }
  const auto to = text.find(end, from + start.size());
  if (to == std::string::npos) {
    ADD_FAILURE() << "no \"" << end << "\" after \"" << start << "\"";
    return {};
  }
  return text.substr(from + start.size(), to - from - start.size());
}

// Every first capture of pattern in text, in order.
std::vector<std::string> captures(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The string literals of one `export const <name> = [ ... ] as const;` list.
std::vector<std::string> page_list(const std::string& file_text, const std::string& name) {
  return captures(between(file_text, "export const " + name + " = [", "] as const;"), std::regex("\"([^\"]+)\""));
}

std::set<std::string> as_set(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

velun_shell::Caller main_caller() { return velun_shell::Caller{"main", "main", true, "velun-app://localhost/"}; }

TEST(PageTables, ThePageAndTheNativeTableNameTheSameCommands) {
  const std::string commands_ts = read_text(source_dir / "ui/src/shell/commands.ts");

  std::vector<std::string> native;
  for (const auto& command : velun_lib::commands::all()) native.emplace_back(command.name);
  EXPECT_EQ(page_list(commands_ts, "nativeCommands"), native);

  // The extension commands are the window's other grants.
  const auto tables = velun_lib::acl::build_tables();
  std::set<std::string> extension;
  for (const auto& key : tables->allowed_keys()) {
    if (key.starts_with("plugin:")) extension.insert(key);
  }
  EXPECT_EQ(as_set(page_list(commands_ts, "extensionCommands")), extension);

  // The run-time commands are what the window-state capability adds.
  const auto before = tables->allowed_keys();
  ASSERT_TRUE(tables->add_capability("window-state-sidebar", {"main"}, {"core:event:allow-emit-to"}));
  std::set<std::string> added;
  for (const auto& key : tables->allowed_keys()) {
    if (std::ranges::find(before, key) == before.end()) added.insert(key);
  }
  EXPECT_EQ(as_set(page_list(commands_ts, "runtimeCommands")), added);
  for (const auto& key : added) EXPECT_TRUE(tables->allowed(key, main_caller())) << key;
}

TEST(PageTables, ThePageAndTheNativeTableNameTheSameEvents) {
  const std::string events_ts = read_text(source_dir / "ui/src/shell/events.ts");
  std::vector<std::string> page;
  const std::regex entry(R"re(\{ name: "([^"]+)", direction: "(to-page|to-native)" \})re");
  for (auto it = std::sregex_iterator(events_ts.begin(), events_ts.end(), entry); it != std::sregex_iterator(); ++it) {
    page.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  std::vector<std::string> native;
  for (const auto& event : velun_lib::events::table) {
    native.push_back(std::string(event.name) + " " +
                     (event.direction == velun_lib::events::Direction::ToPage ? "to-page" : "to-native"));
  }
  EXPECT_EQ(page, native);
}

// The keys of a catalogue's `errors` section.
std::set<std::string> catalogue_codes(const std::string& language) {
  const std::string text = read_text(source_dir / "ui/src/i18n" / language / "errors.ts");
  // "export const errors = {" or "export const errors: <type> = {"
  const auto section = text.substr(std::min(text.find("export const errors"), text.size()));
  const auto codes = captures(between(section, "= {", "\n};"), std::regex("\n  ([a-z0-9_]+):"));
  EXPECT_FALSE(codes.empty()) << language;
  return as_set(codes);
}

// Every C++ source of src/ but the error table itself, as one text.
std::string native_sources() {
  std::string all;
  for (const auto& entry : fs::recursive_directory_iterator(source_dir / "src")) {
    const auto& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".hpp") continue;
    if (path.filename() == "errors.cpp" && path.parent_path().filename() == "commands") continue;
    all += read_text(path);
  }
  return all;
}

TEST(PageTables, EveryNativeErrorCodeHasItsMessageInBothCatalogues) {
  using velun_lib::commands::errors::PageText;
  for (const std::string language : {"en", "pl"}) {
    const auto catalogue = catalogue_codes(language);
    for (const auto& code : velun_lib::commands::errors::table()) {
      const std::string name(code.code);
      // A code the page never shows as it is has no message, so that the
      // mark stays true.
      EXPECT_EQ(catalogue.contains(name), code.text == PageText::Own) << language << ": " << name;
    }
  }
}

// The reverse: a code in the table is one that native code still gives,
// and every code native code gives in the usual forms is in the table.
TEST(PageTables, TheErrorTableHoldsExactlyTheCodesNativeCodeGives) {
  const std::string sources = native_sources();
  std::set<std::string> table;
  for (const auto& code : velun_lib::commands::errors::table()) {
    const std::string name(code.code);
    table.insert(name);
    EXPECT_NE(sources.find("\"" + name + "\""), std::string::npos) << name << " is given nowhere";
  }
  const std::regex given(R"re((?:unexpected|UploadError|fail)\((?:std::string\()?"([a-z][a-z0-9]*(?:_[a-z0-9]+)*)")re");
  for (const auto& code : as_set(captures(sources, given))) {
    if (code.starts_with(velun_lib::commands::errors::storage_status_prefix)) continue;
    EXPECT_TRUE(table.contains(code)) << code << " is given but not in the error table";
  }
}

}  // namespace
