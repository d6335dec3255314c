// The final name a rename would get, and an item's tags, through a session.
#include "assistant/previews.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace velun_lib::assistant {
namespace {

namespace fs = std::filesystem;

class Previews : public ::testing::Test {
 protected:
  // Only Documents is a root, not the home folder around it. This lets the tests place a file
  // inside home that the session still has to refuse.
  Previews() {
    temp.file("home/Documents/report.txt", "r");
    session.instance = "i";
    session.store.roots = {home / "Documents"};
    session.mounts = volumes::mounts();
  }
  // Success and failure share one text form, for example "notes (2).txt" or "error name_conflict",
  // so a table can hold either.
  std::string preview(const fs::path& path, const std::string& name) {
    auto chosen = rename_target(session, path.native(), name);
    return chosen ? *chosen : "error " + chosen.error();
  }
  fs::path docs() const { return home / "Documents"; }

  velun_test::TempFolder temp;
  // Resolving links first keeps the paths built from home in line with the root, even if the
  // system's temporary folder is itself reached through a link. It must precede the member that is
  // initialised from it.
  fs::path home = fs::canonical(temp.folder("home"));
  velun_test::HomeAt at{home};
  Session session;
};

TEST_F(Previews, TheFirstFreeNameIsChosen) {
  const auto report = docs() / "report.txt";
  // The item's own name does not count as taken by itself, so keeping it gives no "(2)".
  EXPECT_EQ(preview(report, "report.txt"), "report.txt");
  EXPECT_EQ(preview(report, "notes.txt"), "notes.txt");
  temp.file("home/Documents/notes.txt", "");
  EXPECT_EQ(preview(report, "notes.txt"), "notes (2).txt");
  temp.file("home/Documents/notes (2).txt", "");
  EXPECT_EQ(preview(report, "notes.txt"), "notes (3).txt");
  // A dangling link holds its name too.
  fs::create_symlink(docs() / "gone", docs() / "notes (3).txt");
  EXPECT_EQ(preview(report, "notes.txt"), "notes (4).txt");
}

TEST_F(Previews, RefusedRenames) {
  const auto report = docs() / "report.txt";
  // The first path is the root itself, which may not be renamed. U+202E reverses the display of
  // what follows it, so that name would appear to end in ".txt" while really ending in ".exe".
  const struct {
    fs::path path;
    std::string name;
    std::string error;
  } cases[] = {
      {docs(), "Other", "error assistant_path_denied"},
      {report, "a/b", "error invalid_name"},
      {report, "evil\u202Etxt.exe", "error invalid_name"},
      {report, "", "error invalid_name"},
      {docs() / "missing.txt", "x.txt", "error file_io"},
      {home / "outside.txt", "x.txt", "error assistant_path_denied"},
  };
  // The file has to exist, so that its refusal is due to its place outside the root and not to its
  // absence.
  temp.file("home/outside.txt", "");
  for (const auto& c : cases) EXPECT_EQ(preview(c.path, c.name), c.error) << c.path << " " << c.name;
}

TEST_F(Previews, AllThousandNamesTaken) {
  const auto report = docs() / "report.txt";
  temp.file("home/Documents/n.txt", "");
  // Together with n.txt these take 1,000 names, the plain one and "(2)" to "(1000)". The search
  // then gives up instead of trying "(1001)".
  for (int n = 2; n <= 1000; ++n) temp.file("home/Documents/n (" + std::to_string(n) + ").txt", "");
  EXPECT_EQ(preview(report, "n.txt"), "error name_conflict");
}

TEST_F(Previews, TagsOfFilesOnly) {
  const auto report = docs() / "report.txt";
  auto untagged = item_tags(session, report.native());
  ASSERT_TRUE(untagged) << untagged.error();
  // A file without tags gives an empty list, not an error.
  EXPECT_TRUE(untagged->empty());
  // The first tag contains a line break and must come back as one tag, not two.
  const std::vector<std::string> tags = {"Red\n6", "Work"};
  ASSERT_TRUE(write_tags(*platform::open_file(report), tags));
  EXPECT_EQ(item_tags(session, report.native()), tags);
  temp.folder("home/Documents/folder");
  EXPECT_EQ(item_tags(session, (docs() / "folder").native()).error(), "assistant_path_denied");
}

}  // namespace
}  // namespace velun_lib::assistant
