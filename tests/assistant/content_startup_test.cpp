// Start-up with a real upload journal whose records the content records
// cannot all take: the journal opens, an account whose hand-over failed
// reads as damaged until it is repaired, and the repair protects the
// folders of its encrypted uploads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "support/temp_folder.hpp"
#include "upload_journal/crash_ops.hpp"
#include "upload_journal/upload_journal.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant;
using velun_lib::upload_journal::Record;
using velun_lib::upload_journal::RecordViews;
using velun_lib::upload_journal::UploadJournal;
using upload_journal_test::running_record;
namespace cmd = velun_lib::assistant::commands;

const std::string kUser = "6f1e6a52-8a51-4d4b-9b43-0c1f6c3c9d10";

std::expected<bool, std::string> accept_all(const fs::path&, std::string_view, RecordViews) {
  return true;
}

class StartUp : public ::testing::Test {
 protected:
  // A journal written by an earlier run: encrypted uploads from a relative,
  // a dotted, a missing, a non-UTF-8 and an ordinary source path.
  void write_journal() {
    auto journal = UploadJournal::open(data, accept_all);
    ASSERT_TRUE(journal) << journal.error();
    const std::vector<std::string> paths = {
        "relative/gone.txt",
        (home / "Dotted" / "." / "x.txt").native(),
        (home / "Missing" / "y.txt").native(),
        temp.file("home/Odd/bad\xff.txt").native(),
        ordinary.native(),
    };
    const std::vector<std::string> ids = {
        "00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
        "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004",
        "00000000-0000-4000-8000-000000000005"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto record = running_record(ids[i], paths[i]);
      // The identity the file had when its upload began.
      struct stat status {};
      const bool exists = ::stat(paths[i].c_str(), &status) == 0;
      record.source_identity.device = exists ? std::to_string(status.st_dev) : "";
      record.source_identity.inode = exists ? std::to_string(status.st_ino) : "";
      record.upload.encrypted = true;
      ASSERT_TRUE((*journal)->update(kUser, record.key(), record));
    }
  }
  // The same call the application's start-up makes.
  std::shared_ptr<UploadJournal> start() {
    auto journal = UploadJournal::open(data, content::remember_encrypted_uploads, {}, content::mark_unrecorded);
    EXPECT_TRUE(journal) << journal.error();
    return journal ? *journal : nullptr;
  }
  void open_session() {
    Session session;
    session.instance = "first";
    session.store_path = data / "assistant" / (kUser + ".json");
    session.store.roots = {home};
    **assistant.session()->lock() = std::move(session);
  }
  // The related sources of a file next to the ordinary upload, or the error.
  std::string neighbour_sources() {
    auto reply = cmd::assistant_content_sources(assistant, std::nullopt, std::nullopt, neighbour.native());
    if (!reply) return reply.error();
    std::string out;
    for (const auto& ref : *reply) out += ref.to_json();
    return out;
  }

  velun_test::TempFolder temp;
  fs::path data = temp.folder("data");
  fs::path home = fs::canonical(temp.folder("home"));
  fs::path ordinary = temp.file("home/Docs/report.pdf");
  fs::path neighbour = temp.file("home/Docs/notes.txt");
  fs::path dotted = temp.file("home/Dotted/x.txt");
  Assistant assistant{content::SharedPolicies::shared()};
};

TEST_F(StartUp, PathsThatCannotBeTakenDoNotStopTheStart) {
  write_journal();
  auto journal = start();
  ASSERT_TRUE(journal);
  open_session();
  const std::string related = neighbour_sources();
  EXPECT_NE(related.find("\"privacyLevel\":\"private\""), std::string::npos) << related;
  auto all = cmd::assistant_content_sources(assistant, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> paths;
  for (const auto& ref : *all) paths.push_back(ref.path);
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> expected{dotted.native(), (home / "Missing/y.txt").native(), ordinary.native()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

TEST_F(StartUp, AnUnwritableAssistantFolderDefersProtectionToARepair) {
  write_journal();
  temp.file("data/assistant");  // a file where the folder must be
  auto journal = start();
  ASSERT_TRUE(journal) << "the application starts";

  fs::remove(data / "assistant");
  fs::create_directories(data / "assistant");
  open_session();
  EXPECT_EQ(neighbour_sources(), "assistant_content_policy_corrupt");

  ASSERT_TRUE(cmd::assistant_content_repair(assistant, *journal));
  const std::string related = neighbour_sources();
  EXPECT_NE(related.find("\"privacyLevel\":\"private\""), std::string::npos) << related;
  EXPECT_NE(related.find(ordinary.native()), std::string::npos) << related;
}

}  // namespace
