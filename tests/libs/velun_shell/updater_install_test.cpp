// Installing an update archive into the user-owned layout: a good archive
// becomes "current"; a hostile one is refused with the tree unchanged; a
// crash at any step leaves the old version or the complete new one.
#include "extensions/updater/install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libs/velun_shell/update_fixtures.hpp"
#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"

namespace velun_shell::detail::updater {
namespace {

namespace fs = std::filesystem;
using update_test::Entry;
using update_test::file;
using update_test::link;

std::string output_of(const fs::path& program) {
  std::string out;
  if (FILE* pipe = ::popen(program.c_str(), "r")) {
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override { executable_ = update_test::make_layout(folder_.path(), "0.1.7"); }

  fs::path root() const { return folder_.path() / "velun"; }

  // The archive in a file of its own, open for reading.
  int archive_fd(const std::vector<Entry>& entries) {
    const auto path = folder_.path() / ("archive-" + std::to_string(++archives_) + ".tar.gz");
    update_test::write_file(path, update_test::tar_gz(entries));
    fds_.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fds_.back();
  }

  std::expected<void, std::string> install_entries(const std::vector<Entry>& entries, const StepHook& step = {}) {
    auto layout = layout_of(executable_);
    if (!layout) return std::unexpected(layout.error());
    return install(*layout, archive_fd(entries), "0.2.0", step);
  }

  void expect_new_version_complete() {
    EXPECT_EQ(fs::read_symlink(root() / "current"), "0.2.0");
    EXPECT_EQ(update_test::read_file(root() / "current" / "velun"), "#!/bin/sh\necho 0.2.0\n");
    EXPECT_EQ(update_test::read_file(root() / "current" / "lib" / "libvelun.so"), "library 0.2.0");
    EXPECT_EQ(update_test::read_file(root() / "current" / "share-lib"), "library 0.2.0");
  }

  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  velun_test::TempFolder folder_;
  fs::path executable_;
  std::vector<int> fds_;
  int archives_ = 0;
};

TEST_F(UpdaterInstall, AGoodArchiveBecomesCurrentBesideTheRunningVersion) {
  ASSERT_TRUE(install_entries(update_test::release_entries("0.2.0")).has_value());
  expect_new_version_complete();
  EXPECT_EQ(update_test::read_file(root() / "0.1.7" / "velun"), "#!/bin/sh\necho 0.1.7\n");
  struct stat info {};
  ASSERT_EQ(::stat((root() / "0.2.0" / "velun").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // Nothing of the staging is left beside the versions.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(root())) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.1.7", "0.2.0", "current"}));
  EXPECT_EQ(restart_program(executable_), root() / "current" / "velun");
}

TEST_F(UpdaterInstall, AnArchiveOfAFolderWithItsDotEntriesInstalls) {
  // As "tar -C folder -czf release.tar.gz ." writes it.
  std::vector<Entry> entries = {{"./", Entry::Kind::folder, "", 0755}};
  for (auto entry : update_test::release_entries("0.2.0")) {
    entry.name = "./" + entry.name;
    entries.push_back(entry);
  }
  ASSERT_TRUE(install_entries(entries).has_value());
  expect_new_version_complete();
}

TEST_F(UpdaterInstall, HostileArchivesAreRefusedWithTheTreeUnchanged) {
  const std::string before = update_test::tree_of(root());
  const auto with = [](std::vector<Entry> extra) {
    auto entries = update_test::release_entries("0.2.0");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a name with \"../\"", with({file("../escaped", "x")}), "update_archive_invalid"},
      {"a name with \"..\" inside", with({file("lib/../../escaped", "x")}), "update_archive_invalid"},
      {"an absolute name", with({file((folder_.path() / "absolute").string(), "x")}), "update_archive_invalid"},
      {"an absolute link", with({link("out", "/etc")}), "update_archive_invalid"},
      {"a link climbing out", with({link("lib/out", "../../..")}), "update_archive_invalid"},
      {"a link climbing after descending", with({link("lib/twisted", "libvelun.so/../..")}),
       "update_archive_invalid"},
      {"a file written through a link", with({link("lib/up", ".."), file("lib/up/velun-extra", "x")}),
       "update_archive_invalid"},
      {"a hard link", with({{"hard", Entry::Kind::hard_link, "velun", 0644}}), "update_archive_invalid"},
      {"a device file", with({{"null", Entry::Kind::device, "", 0666}}), "update_archive_invalid"},
      {"a fifo", with({{"pipe", Entry::Kind::fifo, "", 0644}}), "update_archive_invalid"},
      {"a name given twice", with({file("velun", "again")}), "update_archive_invalid"},
      {"no program", {file("readme", "no program here")}, "update_archive_invalid"},
  };
  for (const auto& c : cases) {
    auto result = install_entries(c.entries);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
    EXPECT_EQ(update_test::tree_of(root()), before) << c.what;
  }
  // Not an archive at all.
  const auto junk = folder_.path() / "junk";
  update_test::write_file(junk, "this is not an archive");
  fds_.push_back(::open(junk.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(install(*layout_of(executable_), fds_.back(), "0.2.0").error(), "update_archive_invalid");
  EXPECT_EQ(install(*layout_of(executable_), archive_fd(update_test::release_entries("x")), "../x").error(),
            "update_version_invalid");
}

TEST_F(UpdaterInstall, OnlyTheUserOwnedLayoutIsUpdated) {
  // A system package: the program is not in <prefix>/velun/<version>/.
  EXPECT_EQ(layout_of("/usr/bin/velun").error(), "update_system_install");
  EXPECT_EQ(layout_of("/opt/velun/velun").error(), "update_system_install");
  // The layout without its "current" link.
  velun_test::TempFolder other;
  fs::create_directories(other.path() / "velun" / "0.1.7");
  EXPECT_EQ(layout_of(other.path() / "velun" / "0.1.7" / "velun").error(), "update_system_install");
  EXPECT_EQ(restart_program("/usr/bin/velun"), "/usr/bin/velun");
  // Read-only to its user (not to root, who can write anywhere).
  if (::geteuid() != 0) {
    fs::permissions(root(), fs::perms(0555));
    EXPECT_EQ(layout_of(executable_).error(), "update_system_install");
    fs::permissions(root(), fs::perms(0755));
  }
  ASSERT_TRUE(layout_of(executable_).has_value());
  EXPECT_EQ(layout_of(executable_)->root, root());
}

TEST_F(UpdaterInstall, LeftoversOfAnInterruptedInstallDoNotStopTheNext) {
  // A version folder that "current" does not name (cut short before the
  // link switch), a staging folder and a half-made link.
  fs::create_directories(root() / "0.2.0");
  update_test::write_file(root() / "0.2.0" / "stale", "stale");
  fs::create_directories(root() / ".staging-0.2.0-0011223344556677" / "lib");
  fs::create_symlink("0.2.0", root() / ".current-0011223344556677");
  ASSERT_TRUE(install_entries(update_test::release_entries("0.2.0")).has_value());
  expect_new_version_complete();
  EXPECT_FALSE(fs::exists(root() / "0.2.0" / "stale"));
  EXPECT_EQ(update_test::tree_of(root()).find(".staging"), std::string::npos);
  EXPECT_EQ(update_test::tree_of(root()).find(".current-"), std::string::npos);
}

TEST_F(UpdaterInstall, AKillAtAnyStepLeavesTheOldOrTheCompleteNewVersion) {
  const auto entries = update_test::release_entries("0.2.0");
  const std::string archive = update_test::tar_gz(entries);
  const auto archive_path = folder_.path() / "release.tar.gz";
  update_test::write_file(archive_path, archive);
  const auto prepare = [&] {
    fs::remove_all(root());
    update_test::make_layout(folder_.path(), "0.1.7");
  };
  const auto body = [&](const velun_test::StepHook& hook) {
    const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    auto layout = layout_of(executable_);
    if (fd < 0 || !layout) return 2;
    return install(*layout, fd, "0.2.0", hook) ? 0 : 1;
  };
  const auto check = [&](const std::string&) {
    // What a start right now would run: the program "current" names.
    const std::string started = output_of(root() / "current" / "velun");
    EXPECT_TRUE(started == "0.1.7\n" || started == "0.2.0\n") << started;
    const auto target = fs::read_symlink(root() / "current");
    if (target == "0.1.7") {
      EXPECT_EQ(update_test::read_file(root() / "current" / "velun"), "#!/bin/sh\necho 0.1.7\n");
    } else {
      expect_new_version_complete();
    }
    // And the next attempt completes.
    const int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(install(*layout_of(executable_), fd, "0.2.0").has_value());
    ::close(fd);
    expect_new_version_complete();
  };
  const auto steps = velun_test::kill_at_every_step(prepare, body, check,
                                                    [](int status) { EXPECT_EQ(status, 0); });
  EXPECT_EQ(steps, (std::vector<std::string>{"staging made", "extracted", "version placed", "link made",
                                             "current switched", "folder synced"}));
}

}  // namespace
}  // namespace velun_shell::detail::updater
