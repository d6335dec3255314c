// Start-up with a real upload journal whose records the content records
// cannot all take: the journal opens, an account whose hand-over failed
// reads as damaged until it is repaired, and the repair protects the
// folders of its encrypted uploads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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

// The working folder while it lives.
class WorkingFolder {
 public:
  explicit WorkingFolder(const fs::path& folder) : saved_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(saved_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path saved_;
};

// Encrypted uploads from a relative and a non-UTF-8 path cannot be
// recorded: the start goes on, and the account reads as damaged until a
// repair records what can be recorded. A relative path is never taken as a
// file of the working folder.
TEST_F(StartUp, UnrecordablePrivateSourcesHaveTheAccountDistrustedUntilARepair) {
  write_journal();
  temp.file("cwd/relative/gone.txt");
  const WorkingFolder working(temp / "cwd");
  auto journal = start();
  ASSERT_TRUE(journal) << "the application starts";
  open_session();
  EXPECT_EQ(neighbour_sources(), "assistant_content_policy_corrupt");

  ASSERT_TRUE(cmd::assistant_content_repair(assistant, *journal));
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

// A batch whose encrypted upload cannot be recorded is refused before its
// line is written; a standard one is not held up.
TEST_F(StartUp, AJournalBatchWithAnUnrecordableEncryptedSourceIsRefused) {
  auto journal = start();
  ASSERT_TRUE(journal);
  const fs::path file = data / std::string(velun_lib::upload_journal::kJournalName);
  const auto before = fs::file_size(file);
  auto record = running_record("00000000-0000-4000-8000-000000000007", "relative/new.txt");
  record.upload.encrypted = true;
  auto refused = journal->update(kUser, record.key(), record);
  ASSERT_FALSE(refused) << "the upload must not go on";
  EXPECT_EQ(refused.error(), "file_io");
  EXPECT_EQ(fs::file_size(file), before);
  record.upload.encrypted = false;
  EXPECT_TRUE(journal->update(kUser, record.key(), record));
  EXPECT_GT(fs::file_size(file), before);
}

// Another account whose store cannot be loaded is left to its own recovery:
// the repair of the others goes on.
TEST_F(StartUp, ARepairPassesOverAnotherAccountWhoseStoreCannotBeLoaded) {
  write_journal();
  auto journal = start();
  ASSERT_TRUE(journal);
  open_session();
  temp.file("data/assistant/0d4c2b1a-9e8f-4a7b-8c6d-5e4f3a2b1c0d.json", "{torn");
  ASSERT_TRUE(cmd::assistant_content_repair(assistant, *journal));
  const std::string related = neighbour_sources();
  EXPECT_NE(related.find("\"privacyLevel\":\"private\""), std::string::npos) << related;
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
