// Consent to reading contents: which folders may carry one, granting with
// the user's confirmation (injected here), revoking, forgetting, and the
// command's argument checks through the command table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/consent.hpp"
#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant;
using namespace velun_lib::assistant::content;

using content_test::read;
using velun_test::HomeAt;

// Checks consent at three levels: the pure folder and wording functions, content_consent on a live
// session, and the command as the command table runs it. The fixture builds real folders under a
// temporary home and puts a session naming them as roots into an Assistant. Its helpers turn a
// request into one call and flatten the reply or error into a string to compare. The injected
// answer runs in the middle of a call, so a test can decline, fail or change the world at that
// point. Results are read back from the reply, the policy file and the consent revision.
volumes::Volume mount_at(const fs::path& path) {
  volumes::Volume volume;
  volume.path = path.native();
  volume.local = true;
  volume.writable = true;
  return volume;
}

TEST(NamedContentFolder, RefusesHomesAndAboveTheRootVolumeParentsVolumesAndMountPoints) {
  velun_test::TempFolder temp;
  const fs::path home = fs::canonical(temp.folder("home/u"));
  HomeAt at(home);
  // The mounts are an argument, so /srv/disk needs no real volume on the machine running the test.
  const std::vector mounts{mount_at("/srv/disk")};
  struct Case {
    fs::path path;
    bool allowed;
  };
  // The cases come in pairs around a limit: /home/someone is refused but /home/someone/Documents
  // passes, and /media/u/Stick is refused but /media/u/Stick/Work passes.
  const Case cases[] = {
      {home, false},
      {home.parent_path(), false},
      {"/", false},
      {"/Volumes/Backup", false},
      {"/media/Stick", false},
      {"/media/u/Stick", false},
      {"/run/media/u/Stick", false},
      {"/mnt/disk", false},
      {"/media", false},
      {"/mnt", false},
      {"/run/media", false},
      {"/home/someone", false},
      {"/home/someone/Documents", true},
      {"/srv/disk", false},
      {home / "Documents", true},
      {"/srv/disk/projects", true},
      {"/media/u/Stick/Work", true},
  };
  for (const auto& k : cases) EXPECT_EQ(named_content_folder(k.path, mounts), k.allowed) << k.path;
}

TEST(ConfirmationCopy, BothLanguagesWithTheirQuotes) {
  EXPECT_EQ(confirmation_copy("/a/Raporty", true).value(),
            (ConfirmationCopy{"Allow the Assistant to read file contents in the folder \u201CRaporty\u201D? Text "
                              "excerpts will be sent to the AI service.",
                              "Allow", "Cancel"}));
  // The trailing slash must not cost the name: filename() of "/a/Raporty/" is empty, yet the copy
  // still has to say Raporty.
  EXPECT_EQ(confirmation_copy("/a/Raporty/", false).value(),
            (ConfirmationCopy{"Pozwoli\u0107 Asystentowi czyta\u0107 tre\u015B\u0107 plik\u00F3w w folderze "
                              "\u201ERaporty\u201D? Fragmenty tekstu trafi\u0105 do us\u0142ugi AI.",
                              "Pozw\u00F3l", "Anuluj"}));
  // A folder name may hold bytes that are not UTF-8. The lone 0xff becomes U+FFFD, so the dialog
  // still gets valid text with the rest of the name.
  EXPECT_NE(confirmation_copy("/a/b\xff", true)->message.find("\u201Cb\uFFFD\u201D"), std::string::npos);
  // The root has no last component to put between the quotes, so there is no copy at all, only an
  // error.
  EXPECT_EQ(confirmation_copy("/", true).error(), "assistant_path_denied");
}

class ConsentTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so home, disk and the paths built from them are already
  // set when the session is filled.
  ConsentTest() {
    temp.folder("home/u/Documents/Work/Deep");
    temp.folder("home/u/Photos");
    temp.folder("disk");
    Session session;
    session.instance = "first";
    session.store_path = temp / "data/assistant/u.json";
    // home and disk are roots here on purpose: when a grant of them is refused, the reason cannot
    // be that the session lacks them.
    session.store.roots = {documents, work, photos, home, disk};
    session.mounts = {mount_at(disk)};
    fs::create_directories(session.store_path.parent_path());
    **assistant.session()->lock() = std::move(session);
  }

  // The command with the user's answer given by answer; the copies shown
  // are kept.
  std::string call(ConsentRequest request, std::function<std::expected<bool, std::string>()> answer = {}) {
    // Without an answer the user is taken to agree, and each copy is kept before the answer runs,
    // so a declined or failed question is counted too.
    auto reply = content_consent(assistant, request, [&](const ConfirmationCopy& copy) {
      shown.push_back(copy);
      return answer ? answer() : std::expected<bool, std::string>(true);
    });
    // Errors come back bare and successes in brackets, so "[]" means an empty list that succeeded
    // and cannot be mistaken for an error.
    if (!reply) return reply.error();
    std::string out;
    // Paths are printed relative to home, which keeps the temporary folder's name out of the
    // expectations; home itself prints as ".".
    for (const auto& path : *reply) out += (out.empty() ? "" : " ") + fs::path(path).lexically_relative(home).string();
    return "[" + out + "]";
  }
  std::string grant(const fs::path& path, std::optional<std::string> language = std::nullopt,
                    std::function<std::expected<bool, std::string>()> answer = {}) {
    // The request is filled by position: path, allowed, whole Mac, language. Reordering its fields
    // would change the meaning of each braced call here.
    return call({path.string(), true, std::nullopt, std::move(language)}, std::move(answer));
  }
  std::string revoke(const std::string& path) { return call({path, false, std::nullopt, std::nullopt}); }
  // A request with no field set changes nothing and answers the folders readable now.
  std::string list() { return call({}); }
  // The stars go through the result of lock(), the guard and the optional session. The guard ends
  // with the return statement, so the reference is used without the lock, and a session must be
  // open.
  Session& live() { return ***assistant.session()->lock(); }

  // Must stay the first member: the ones below call it while they are initialised, and being
  // destroyed last it outlives the assistant that writes into it.
  velun_test::TempFolder temp;
  // Canonical because a temporary folder can lie behind a symbolic link, and lexically_relative in
  // call() compares text only.
  fs::path home = fs::canonical(temp.folder("home/u"));
  HomeAt at{home};
  fs::path documents = home / "Documents";
  fs::path work = home / "Documents/Work";
  fs::path photos = home / "Photos";
  fs::path disk = fs::canonical(temp.folder("disk"));
  // Lies beside the session's store: u.json gives u.content.json.
  fs::path policy = temp / "data/assistant/u.content.json";
  Assistant assistant{std::make_shared<SharedPolicies>()};
  std::vector<ConfirmationCopy> shown;
};

TEST_F(ConsentTest, RefusedFoldersEvenWhenGranted) {
  // Being a root of the session is not enough; home is one and is still refused.
  EXPECT_EQ(grant(home), "assistant_path_denied");
  EXPECT_EQ(grant(disk), "assistant_path_denied");                // a mount point
  EXPECT_EQ(grant(work / "Deep"), "assistant_path_denied");       // inside a root, not a root
  EXPECT_EQ(grant(temp / "data"), "assistant_path_denied");       // outside every root
  EXPECT_TRUE(shown.empty()) << "no question is asked whose answer would be refused";
  EXPECT_EQ(list(), "[]");
}

TEST_F(ConsentTest, ARootMakesTheRootsInsideItReadable) {
  EXPECT_EQ(grant(work), "[Documents/Work]");
  // The reply does not follow the order of granting: Work was granted first, yet Documents comes
  // before it.
  EXPECT_EQ(grant(documents), "[Documents Documents/Work]");
  EXPECT_EQ(revoke((documents).string()), "[]");  // revoking a folder takes its descendants too
  EXPECT_EQ(grant(photos, "en"), "[Photos]");
  EXPECT_EQ(list(), "[Photos]");
  const auto revision = assistant.policies()->consent_revision().load();
  EXPECT_EQ(revoke((home / "Elsewhere/never").string()), "[Photos]");  // matches nothing, still succeeds
  // The revision rises on a revoke that matched nothing, so an unchanged list does not mean an
  // unchanged revision.
  EXPECT_GT(assistant.policies()->consent_revision().load(), revision);
}

TEST_F(ConsentTest, PolishByDefaultEnglishForEn) {
  ASSERT_EQ(grant(photos), "[Photos]");
  ASSERT_EQ(grant(photos, "pl"), "[Photos]");
  ASSERT_EQ(grant(photos, "en"), "[Photos]");
  // Three grants of the same folder asked three times: an existing consent does not skip the
  // question. The assertion also guards the indexing below.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], *confirmation_copy(photos, false));
  EXPECT_EQ(shown[1], *confirmation_copy(photos, false));
  EXPECT_EQ(shown[2], *confirmation_copy(photos, true));
}

TEST_F(ConsentTest, DecliningChangesAndWritesNothing) {
  ASSERT_EQ(list(), "[]");  // the first fetch writes the empty policy
  const auto bytes = read(policy);
  // The time catches a rewrite with identical bytes, which comparing the contents alone would
  // miss.
  const auto modified = fs::last_write_time(policy);
  const auto revision = assistant.policies()->consent_revision().load();
  // Declining is not an error: the call succeeds and answers the list as it stands.
  EXPECT_EQ(grant(documents, std::nullopt, [] { return false; }), "[]");
  EXPECT_EQ(read(policy), bytes);
  EXPECT_EQ(fs::last_write_time(policy), modified);
  EXPECT_EQ(assistant.policies()->consent_revision().load(), revision);
  // A dialog that fails is told apart from a "no": its own error reaches the caller unchanged.
  EXPECT_EQ(grant(documents, std::nullopt, [] { return std::unexpected(std::string("desktop_failed")); }),
            "desktop_failed");
  EXPECT_EQ(read(policy), bytes);
}

// The user agrees in all three steps, so each refusal comes from what is checked after the answer,
// not from the checks made before the question.
TEST_F(ConsentTest, ChangesWhileTheDialogIsOpen) {
  // The folder is replaced by another one of the same name.
  EXPECT_EQ(grant(photos, std::nullopt,
                  [&] {
                    // Renamed rather than deleted: the old folder keeps its inode, so the new one
                    // cannot be given the same number and pass for it.
                    fs::rename(photos, home / "Photos-old");
                    fs::create_directory(photos);
                    return true;
                  }),
            "assistant_file_changed");
  // A root is revoked (which renews the opening's instance).
  EXPECT_EQ(grant(photos, std::nullopt,
                  [&] {
                    // The session is still open with the same roots; the changed instance alone
                    // must be enough to stop the grant.
                    live().instance = "renewed";
                    return true;
                  }),
            "assistant_stopped");
  // The assistant is closed.
  EXPECT_EQ(grant(photos, std::nullopt,
                  [&] {
                    assistant.session()->lock().value()->reset();
                    return true;
                  }),
            "assistant_stopped");
  // With the session gone even listing is refused, rather than answering an empty list.
  EXPECT_EQ(list(), "assistant_path_denied");
  EXPECT_EQ(read(policy).find("Photos"), std::string::npos);
}

TEST_F(ConsentTest, AFolderReplacedLaterDropsOutOfTheReplyButStaysInTheFile) {
  ASSERT_EQ(grant(photos), "[Photos]");
  fs::rename(photos, home / "Photos-old");
  fs::create_directory(photos);
  // The consent is held to the folder that was granted, not to its path, so a new folder under the
  // old name does not inherit it.
  EXPECT_EQ(list(), "[]");
  EXPECT_NE(read(policy).find(photos.string()), std::string::npos);
}

TEST_F(ConsentTest, RevokingComparesFoldedNames) {
  ASSERT_EQ(grant(documents), "[Documents Documents/Work]");
  // Only the case differs from the granted Documents. Documents/Work goes as well, so folding
  // applies to the descendants too.
  EXPECT_EQ(revoke((home / "documents").string()), "[]");
  EXPECT_EQ(read(policy), R"({"roots":[],"sources_version":1})");
}

TEST_F(ConsentTest, ArgumentShapes) {
  // Fixes the whole-Mac flag to true, leaving path and allowed to vary.
  const auto whole = [&](std::optional<std::string> path, std::optional<bool> allowed) {
    return call({std::move(path), allowed, true, std::nullopt});
  };
  // The whole Mac excludes both a path and an allowed value; without it, the two come together or
  // not at all.
  EXPECT_EQ(whole(photos.string(), std::nullopt), "invalid_request");
  EXPECT_EQ(whole(std::nullopt, false), "invalid_request");
  EXPECT_EQ(call({photos.string(), std::nullopt, std::nullopt, std::nullopt}), "invalid_request");
  EXPECT_EQ(call({std::nullopt, true, false, std::nullopt}), "invalid_request");
  // wholeMac false is as if absent.
  EXPECT_EQ(call({std::nullopt, std::nullopt, false, std::nullopt}), "[]");
  EXPECT_EQ(whole(std::nullopt, std::nullopt), "[]");  // no whole-Mac roots
  live().store.whole_mac = true;
  // Set straight on the live session, so the reply shows how whole-Mac roots are filtered. Home
  // passes here although it is refused as a named folder.
  live().store.whole_roots = {home, temp / "gone"};  // the second is no approved volume
  EXPECT_EQ(whole(std::nullopt, std::nullopt), "[.]");
  // Neither the refused shapes nor the whole-Mac request put a question to the user.
  EXPECT_EQ(shown.size(), 0u);
}

TEST_F(ConsentTest, ForgettingKeepsOnlyTheSessionsRootsOrNothing) {
  ASSERT_EQ(grant(photos), "[Photos]");
  ASSERT_EQ(grant(work), "[Documents/Work Photos]");
  Session copy = live().clone();
  // Only the copy is narrowed. The live session still has Work as a root, so its absence from the
  // next list proves that the policy itself dropped it.
  copy.store.roots = {photos};
  ASSERT_TRUE(forget_consent(*assistant.policies(), content_facts(copy), false));
  EXPECT_EQ(list(), "[Photos]");
  // With true even Photos goes, although it is still among the copy's roots.
  ASSERT_TRUE(forget_consent(*assistant.policies(), content_facts(copy), true));
  EXPECT_EQ(read(policy), R"({"roots":[],"sources_version":1})");
}

// A consent belongs to its session: when forgetting it at the close fails
// (here a disk full for a moment) it is still dropped when the next
// session opens, in this process or the next.
TEST_F(ConsentTest, NoConsentOutlivesItsSessionWhenForgettingFailed) {
  ASSERT_EQ(grant(photos), "[Photos]");
  ASSERT_EQ(grant(work), "[Documents/Work Photos]");
  {
    // Ten bytes are too few for even the empty policy, whose text is 32 bytes long, so the write
    // must fail. The block ends the limit before the later calls need to write.
    const content_test::SizeLimit full(10);
    EXPECT_EQ(forget_consent(*assistant.policies(), content_facts(live()), true).error(), "file_io");
  }
  EXPECT_NE(read(policy).find(photos.string()), std::string::npos) << "the file still holds it";
  // The process ends and the next one opens a session.
  Assistant restarted{std::make_shared<SharedPolicies>()};
  // The new SharedPolicies has nothing in memory, so the leftover consents can only come from the
  // file. Opening the session clears them there.
  ASSERT_TRUE(backfill_session(*restarted.policies(), content_facts(live())));
  EXPECT_EQ(read(policy), R"({"roots":[],"sources_version":1})");
  // So does the next session of this process.
  ASSERT_EQ(grant(photos), "[Photos]");
  // Here the policies object is the one that recorded the grant, so what it holds in memory must
  // be dropped as well.
  ASSERT_TRUE(backfill_session(*assistant.policies(), content_facts(live())));
  EXPECT_EQ(list(), "[]");
}

TEST(ConsentCommand, LanguageIsCheckedBeforeTheCommandRuns) {
  velun_test::FakeApp app;
  // An Assistant with no session: arguments that pass the checks end in assistant_path_denied,
  // which marks how far a call got.
  app.states().manage(std::make_shared<Assistant>(std::make_shared<SharedPolicies>()));
  const auto call = [&](const char* args) {
    const auto reply = velun_test::call_command(app, "assistant_content_consent", args);
    // The reply is JSON text, so an error string keeps its quotes in the expectations.
    return std::string(reply.kind == velun_shell::ReplyValue::Kind::Error ? "error " : "") + reply.json;
  };
  // With no session open a call that runs answers assistant_path_denied.
  EXPECT_EQ(call("{}"), "error \"assistant_path_denied\"");
  EXPECT_EQ(call(R"({"language":null})"), "error \"assistant_path_denied\"");
  EXPECT_EQ(call(R"({"language":"en"})"), "error \"assistant_path_denied\"");
  // Only the exact lower-case codes pass: "EN", an empty string and "de" fail like the number
  // does. The last case shows that allowed is checked by type as well.
  for (const char* args : {R"({"language":"EN"})", R"({"language":1})", R"({"language":""})",
                           R"({"path":"/x","allowed":false,"language":"de"})", R"({"allowed":"yes"})"}) {
    const auto reply = call(args);
    // rfind from position 0 is a starts-with test; the rest of the message is left open.
    EXPECT_EQ(reply.rfind("error \"invalid args `", 0), 0u) << args << " -> " << reply;
  }
  // The shape is judged before the session: none is open, yet the answer is invalid_request and
  // not assistant_path_denied.
  EXPECT_EQ(call(R"({"wholeMac":true,"path":"/x"})"), "error \"invalid_request\"");
}

}  // namespace
