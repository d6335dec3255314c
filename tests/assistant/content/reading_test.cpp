// Reading a local file's text for the assistant: the consent, project and
// protection checks, the one open of the file and its stamps, the limits and
// encodings, and documents read through the document-text child, which is
// this test program started in that mode.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/consent.hpp"
#include "assistant/content/content.hpp"
#include "assistant/reading.hpp"
#include "content_extraction/documents.hpp"
#include "support/assistant_work.hpp"
#include "support/command_call.hpp"
#include "support/fake_app.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace documents = velun_test::documents;
using namespace velun_lib::assistant;
using namespace velun_lib::assistant::content;
using velun_platform::files::Fd;

using Read = std::expected<TextResult, std::string>;

// The error code of a read, or "ok".
std::string code_of(const Read& read) { return read ? "ok" : read.error(); }

Fd open_read(const fs::path& path) { return Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

// A probe that always lets the work go on, for reads that no test wants to stop.
const velun_lib::content_extraction::Probe live = [] { return std::expected<void, std::string>(); };

// The last dot decides: a.tar.pdf is a PDF and a.pdf.zip is not. A name that starts with its only
// dot, or ends in one, has no extension, and a name that is not valid UTF-8 is unsupported
// whatever its ending.
TEST(TextKind, ByExtensionInAnyLetterCase) {
  const struct {
    const char* name;
    TextKind kind;
  } cases[] = {
      {"a.txt", TextKind::text},         {"a.CSV", TextKind::text},          {"notes.md", TextKind::text},
      {"a.Rtf", TextKind::document},     {"a.doc", TextKind::document},      {"a.DOCX", TextKind::document},
      {"a.odt", TextKind::document},     {"a.PDF", TextKind::pdf},           {"a.tar.pdf", TextKind::pdf},
      {"a.markdown", TextKind::unsupported}, {"README", TextKind::unsupported}, {".txt", TextKind::unsupported},
      {"a.", TextKind::unsupported},     {"a.pdf.zip", TextKind::unsupported}, {"\xff.txt", TextKind::unsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(text_kind(c.name), c.kind) << c.name;
}

// The count is that of the characters kept, not of the whole input: three characters cut to 2 give
// 2. Each invalid byte becomes one replacement character, so two of them and "ok" give 4. The
// literals are split after the escapes because a hex escape would swallow a following letter such
// as "a".
TEST(FirstCharacters, CountsScalarValuesAndEveryInvalidByteAsOne) {
  const struct {
    std::string text;
    std::size_t most;
    std::string kept;
    std::uint64_t count;
  } cases[] = {
      {"\xF0\x9F\x98\x80" "abc", 1, "\xF0\x9F\x98\x80", 1},
      {"\xff\xfe" "ok", 10, "\xEF\xBF\xBD\xEF\xBF\xBD" "ok", 4},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t", 2},
      {std::string("a\0b", 3), 10, std::string("a\0b", 3), 3},
      {"", 5, "", 0},
  };
  for (const auto& c : cases) {
    const auto got = first_characters(c.text, c.most);
    EXPECT_EQ(got.text, c.kept) << c.text;
    EXPECT_EQ(got.count, c.count) << c.text;
  }
}

// Without a page count the key is left out of the JSON altogether rather than written as null.
TEST(TextResult, PagesOnlyForPdfs) {
  EXPECT_EQ((TextResult{"a.pdf", TextKind::pdf, 3, 2, "hi"}).to_json(),
            R"({"name":"a.pdf","kind":"pdf","pages":3,"chars":2,"text":"hi"})");
  EXPECT_EQ((TextResult{"a", TextKind::unsupported, std::nullopt, 0, ""}).to_json(),
            R"({"name":"a","kind":"unsupported","chars":0,"text":""})");
}

TEST(ReadOpened, PlainTextReadsAtMost16000BytesFromTheDescriptor) {
  velun_test::TempFolder temp;
  // 20,000 bytes, of which the first is invalid. A UTF-8 character takes at most 4 bytes, so
  // 16,000 bytes are enough for 4000 characters. Here the kept text is one replacement character
  // and 3999 letters.
  const auto path = temp.file("long.txt", "\xff" + std::string(19'999, 'a'));
  const Fd file = open_read(path);
  const auto read = read_opened(file, "long.txt", live);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, TextKind::text);
  EXPECT_EQ(read->chars, 4000u);
  EXPECT_EQ(read->text, "\xEF\xBF\xBD" + std::string(3999, 'a'));
  EXPECT_FALSE(read->pages);
  // The offset belongs to the descriptor passed in. Standing at 16,000 it shows that the text came
  // through this descriptor, not through a second open of the path, and that reading stopped at
  // the limit.
  EXPECT_EQ(lseek(file.get(), 0, SEEK_CUR), 16'000);

  // Nothing is read of an unsupported kind.
  const Fd other = open_read(path);
  const auto skipped = read_opened(other, "long.markdown", live);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->kind, TextKind::unsupported);
  EXPECT_EQ(skipped->text, "");
  EXPECT_EQ(lseek(other.get(), 0, SEEK_CUR), 0);
}

// Protection is recorded by path and checked on the open file, so both ways of taking an identity
// must give the same value for the same file.
TEST(OpenedIdentity, AgreesWithThePathsIdentity) {
  velun_test::TempFolder temp;
  const auto path = temp.file("a.txt", "a");
  const auto opened = opened_identity(open_read(path));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, identity_of(path));
  EXPECT_EQ(opened_identity(Fd()).error(), "file_io");
}

// An open session with the roots Docs (consented), Plain (not consented)
// and Projects/Notes (consented, below a repository), each under HOME.
class ReadingTest : public ::testing::Test {
 protected:
  // The session must be in place before the grants, since content_consent works on the assistant's
  // open session. The folders named here are members and exist before this body runs.
  ReadingTest() {
    Session session;
    session.instance = "first";
    session.store_path = temp / "data/assistant/u.json";
    session.store.roots = {docs, plain, notes};
    fs::create_directories(session.store_path.parent_path());
    **assistant.session()->lock() = std::move(session);
    grant(docs);
    grant(notes);
  }

  // No child outlives a case: every one was killed and reaped.
  void TearDown() override {
    // waitpid sets errno only when it fails, so an old value is cleared first. A result of -1 with
    // ECHILD means there is no child at all; 0 would mean one is still running, and a process id
    // would be one not yet reaped.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  // The callback stands in for the user and answers the confirmation with yes.
  void grant(const fs::path& folder) {
    const auto granted = content_consent(assistant, {folder.string(), true, std::nullopt, std::nullopt},
                                         [](const ConfirmationCopy&) { return std::expected<bool, std::string>(true); });
    ASSERT_TRUE(granted) << granted.error();
  }
  void revoke(const fs::path& folder) {
    // The confirmation callback is empty, so withdrawing consent has to work without asking.
    ASSERT_TRUE(content_consent(assistant, {folder.string(), false, std::nullopt, std::nullopt}, {}));
  }

  // The ticket and the consent revision are taken before the read starts, so that a cancel or a
  // consent change during the read can be noticed against them. A refused ticket is returned as
  // the read's own error.
  Read read(const fs::path& path, const ReadOptions& options = {}, std::optional<std::string> activity = {}) {
    auto ticket = assistant.ticket_for(activity);
    if (!ticket) return std::unexpected(ticket.error());
    const auto baseline = assistant.policies()->consent_revision().load();
    return read_indexed(*assistant.session(), *assistant.policies(), path.string(), *ticket, baseline, options);
  }

  // The whole command, its blocking body on a thread of its own.
  Read command(const fs::path& path, std::optional<std::uint64_t> max_chars) {
    auto workers = std::make_shared<velun_test::ThreadWorkers>();
    std::promise<Read> replied;
    read_local_text(assistant, workers, path.string(), std::nullopt, max_chars, {},
                    [&](Read reply) { replied.set_value(std::move(reply)); });
    // The reply callback refers to the local promise, so the worker must have finished before this
    // function returns.
    workers->join();
    return replied.get_future().get();
  }

  // Goes through the same registry as the reads and holds its lock to the end, so call it with
  // that lock free. A failed ASSERT leaves this helper only, and the test itself carries on.
  void record(const std::string& file_id, const fs::path& path, Level level) {
    auto registry = assistant.policies()->registry().lock();
    ASSERT_TRUE(registry);
    const auto policy_file = policy_path(temp / "data/assistant/u.json");
    auto policy = (*registry)->policy_file(policy_file);
    ASSERT_TRUE(policy) << policy.error();
    remember_source(policy->get(), file_id, path, level);
    ASSERT_TRUE((*registry)->save_file(policy_file, assistant.policies()->consent_revision()));
  }

  // The lock is released when the expression ends, so use the reference only while no other thread
  // works on the session.
  Session& live_session() { return ***assistant.session()->lock(); }

  // Declaration order matters: the folders are made and the home is set before the assistant is
  // built, and the assistant is destroyed before any of them.
  velun_test::TempFolder temp;
  fs::path home = fs::canonical(temp.folder("home/u"));
  velun_test::HomeAt at{home};
  fs::path docs = temp.folder("home/u/Docs");
  fs::path plain = temp.folder("home/u/Plain");
  fs::path notes = temp.folder("home/u/Projects/Notes");
  Assistant assistant{std::make_shared<SharedPolicies>()};
};

TEST_F(ReadingTest, ReadsPlainTextUnderAConsentedRootOnly) {
  const auto file = temp.file("home/u/Docs/Sub/a.txt", "Zażółć\n");
  const auto got = read(file);
  ASSERT_TRUE(got) << got.error();
  // 7 counts characters including the newline; the same text is 11 bytes long.
  EXPECT_EQ(*got, (TextResult{"a.txt", TextKind::text, std::nullopt, 7, "Zażółć\n"}));
  EXPECT_EQ(code_of(read(temp.file("home/u/Plain/a.txt", "x"))), "assistant_content_consent_required");
  // A path under no root is denied outright, a different code from a known root that lacks
  // consent.
  EXPECT_EQ(code_of(read(temp.file("home/u/Elsewhere/a.txt", "x"))), "assistant_path_denied");
  revoke(docs);
  EXPECT_EQ(code_of(read(file)), "assistant_content_consent_required");
}

TEST_F(ReadingTest, ReadsDocumentsThroughTheChild) {
  const auto pdf = temp.file("home/u/Docs/Report.PDF", documents::pdf({"Hello", "", "world"}));
  const auto got = read(pdf);
  ASSERT_TRUE(got) << got.error();
  // The empty middle page counts in pages but adds no text: "Hello", "world" and a newline after
  // each make 12 characters.
  EXPECT_EQ(*got, (TextResult{"Report.PDF", TextKind::pdf, 3, 12, "Hello\nworld\n"}));

  const auto docx = temp.file("home/u/Docs/a.docx", documents::docx("<w:p><w:r><w:t>Zażółć</w:t></w:r></w:p>"));
  EXPECT_EQ(read(docx).value(), (TextResult{"a.docx", TextKind::document, std::nullopt, 6, "Zażółć"}));
  // Mixes code page 1250 byte escapes with a Unicode escape whose fallback "?" must not appear in
  // the text.
  const auto rtf = temp.file("home/u/Docs/a.rtf", "{\\rtf1\\ansi\\ansicpg1250 Za\\'bf\\u243?\\'b3\\'e6}");
  EXPECT_EQ(read(rtf).value().text, "Zażółć");
  EXPECT_EQ(code_of(read(temp.file("home/u/Docs/broken.pdf", "not a pdf"))), "assistant_content_read_failed");
}

// An unsupported kind is a successful reply with empty text, not an error, so a caller has to look
// at the kind.
TEST_F(ReadingTest, UnsupportedKindsReadNothingAfterTheSameChecks) {
  for (const char* name : {"notes.markdown", "README"}) {
    const auto got = read(temp.file(std::string("home/u/Docs/") + name, "text"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (TextResult{name, TextKind::unsupported, std::nullopt, 0, ""}));
  }
}

TEST_F(ReadingTest, TheSizeLimitHoldsForEveryKind) {
  const auto sized = [&](const std::string& name, std::uint64_t size) {
    const auto path = temp.file("home/u/Docs/" + name);
    fs::resize_file(path, size);  // sparse: zero bytes
    return path;
  };
  const auto limit = sized("at.txt", READ_SIZE_LIMIT);
  const auto got = read(limit);
  ASSERT_TRUE(got) << got.error();
  // Zero bytes are ordinary characters: the text is not cut at the first one, and the 4000
  // character limit applies as usual.
  EXPECT_EQ(got->text, std::string(4000, '\0'));
  EXPECT_EQ(code_of(read(sized("over.txt", READ_SIZE_LIMIT + 1))), "assistant_content_too_large");
  EXPECT_EQ(code_of(read(sized("over.pdf", READ_SIZE_LIMIT + 1))), "assistant_content_too_large");
  // A kind that would not be read is refused too, so the size check comes before the empty reply
  // for unsupported files.
  EXPECT_EQ(code_of(read(sized("over.bin", READ_SIZE_LIMIT + 1))), "assistant_content_too_large");
}

TEST_F(ReadingTest, AProjectAnywhereAboveTheFileIsOpaque) {
  const auto file = temp.file("home/u/Projects/Notes/a.txt", "x");
  // The same read succeeds first, so the refusal below can come only from the new .git folder, and
  // the earlier answer was not kept.
  ASSERT_EQ(code_of(read(file)), "ok");
  temp.folder("home/u/Projects/.git");  // above the consented root
  EXPECT_EQ(code_of(read(file)), "assistant_project_opaque");
}

TEST_F(ReadingTest, ProtectedSourcesRefuseTheirFolders) {
  record("p", temp.file("home/u/Docs/Private/secret.pdf"), Privacy::private_);
  // A source with no known level protects its folder just as a private one does.
  record("u", temp.file("home/u/Docs/Unknown/new.pdf"), std::nullopt);
  record("s", temp.file("home/u/Docs/Standard/shared.pdf"), Privacy::standard);
  EXPECT_EQ(code_of(read(temp.file("home/u/Docs/Private/Sub/a.txt", "x"))), "assistant_content_private_source");
  EXPECT_EQ(code_of(read(temp.file("home/u/Docs/Unknown/a.txt", "x"))), "assistant_content_private_source");
  EXPECT_EQ(code_of(read(temp.file("home/u/Docs/Standard/a.txt", "x"))), "ok");
  // A neighbour of the consented root is not affected.
  EXPECT_EQ(code_of(read(temp.file("home/u/Docs/a.txt", "x"))), "ok");
}

TEST_F(ReadingTest, UncertainProtectionRefusesEveryRead) {
  const auto file = temp.file("home/u/Docs/a.txt", "x");
  // No source is recorded in this test, so the flag by itself must be enough to refuse.
  live_session().store.protection_uncertain = true;
  EXPECT_EQ(code_of(read(file)), "assistant_content_private_source");
}

TEST_F(ReadingTest, TheFileOpenedIsTheOneChecked) {
  const auto file = temp.file("home/u/Docs/a.txt", "a");
  temp.file("home/u/Docs/b.txt", "b");
  // A link put in the file's place after the checks is not followed.
  ReadOptions swap_link;
  // The "open" step comes after the path checks and right before the file is opened. The link
  // leads to b.txt, which could itself be read under the consented root, so the error comes from
  // the link and not from its target.
  swap_link.steps = [&](std::string_view step) {
    if (step != "open") return;
    fs::remove(file);
    fs::create_symlink(docs / "b.txt", file);
  };
  EXPECT_EQ(code_of(read(file, swap_link)), "file_io");
}

// The path work runs with no lock held (the step takes the session's lock
// itself); a root revoked meanwhile refuses the read.
TEST_F(ReadingTest, ARootRevokedWhileThePathIsCheckedRefusesTheRead) {
  const auto file = temp.file("home/u/Docs/a.txt", "a");
  bool checked = false;
  ReadOptions revoking;
  revoking.steps = [&](std::string_view step) {
    if (step != "paths checked") return;
    checked = true;
    // Docs is taken out of the roots while its consent stays, which is why the code is the one for
    // a path outside every root.
    live_session().store.roots = {plain, notes};
  };
  EXPECT_EQ(code_of(read(file, revoking)), "assistant_path_denied");
  EXPECT_TRUE(checked);
}

TEST_F(ReadingTest, AProtectedFileSwappedInIsFoundByItsIdentity) {
  const auto secret = temp.file("home/u/Vault/secret.txt", "secret");
  record("p", secret, Privacy::private_);
  const auto identity = identity_of(secret);
  ASSERT_TRUE(identity);
  // Where a volume keeps no lasting identities, a moved file cannot be recognised this way, so the
  // test has nothing to check there.
  if (identity->volume && !identity->persistent) GTEST_SKIP() << "the test folder's volume keeps no identities";
  const auto file = temp.file("home/u/Docs/a.txt", "a");
  ReadOptions swap;
  swap.steps = [&](std::string_view step) {
    // The rename carries the secret's identity to a path that passed every check, and no protected
    // source lies in that folder. The match has to come from the identity of the opened file.
    if (step == "open") fs::rename(secret, file);
  };
  EXPECT_EQ(code_of(read(file, swap)), "assistant_content_private_source");
}

TEST_F(ReadingTest, ChangesDuringExtractionEndTheRead) {
  const auto pdf = temp.file("home/u/Docs/a.pdf", documents::pdf({"Hello"}));
  // Each hook runs once the child is running, where the runner first looks
  // at the time.
  const auto during = [](std::function<void()> change) {
    ReadOptions options;
    // The clock is asked many times, but exchange returns false just once, so the change happens
    // on the first call and later calls only tell the time. The flag lives in the lambda, which is
    // why it is mutable, and each call of during starts with a new one.
    options.limits.clock = [change, done = false]() mutable {
      if (!std::exchange(done, true)) change();
      return std::chrono::steady_clock::now();
    };
    return options;
  };
  EXPECT_EQ(code_of(read(pdf, during([&] { std::ofstream(pdf, std::ios::app) << "\n%more"; }))),
            "assistant_file_changed");
  EXPECT_EQ(code_of(read(pdf, during([&] { revoke(docs); }))), "assistant_content_consent_required");
  // The case before withdrew consent; without granting it again the next read would end for that
  // reason and not because it was cancelled.
  grant(docs);
  // The activity has to be running before the read, which asks for a ticket under the same name.
  ASSERT_TRUE(assistant.set_activity(true, "reading"));
  EXPECT_EQ(code_of(read(pdf, during([&] { ASSERT_TRUE(assistant.cancel("reading")); }), "reading")),
            "assistant_stopped");
}

// The limit counts characters, so 1 keeps all four bytes of the first one. Accepted values run
// from 1 to 4000; 0 and 4001 are refused rather than adjusted, and leaving the value out returns
// the whole short text.
TEST_F(ReadingTest, TheCommandCutsToMaxChars) {
  const auto file = temp.file("home/u/Docs/a.txt", "\xF0\x9F\x98\x80" "bcd");
  EXPECT_EQ(command(file, 1).value(), (TextResult{"a.txt", TextKind::text, std::nullopt, 1, "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(command(file, std::nullopt).value().chars, 4u);
  EXPECT_EQ(code_of(command(file, 0)), "invalid_request");
  EXPECT_EQ(code_of(command(file, 4001)), "invalid_request");
  EXPECT_EQ(command(file, 4000).value().chars, 4u);
}

TEST_F(ReadingTest, AStoppedAssistantReadsNothing) {
  const auto file = temp.file("home/u/Docs/a.txt", "x");
  assistant.cancel_work();
  EXPECT_EQ(code_of(command(file, std::nullopt)), "assistant_stopped");
  EXPECT_EQ(code_of(read(file, {}, "unknown")), "assistant_stopped");
}

TEST(ReadCommand, IsInTheCommandTable) {
  velun_test::FakeApp app;
  app.states().manage(std::make_shared<Assistant>(std::make_shared<SharedPolicies>()));
  const auto call = [&](const char* args) {
    const auto reply = velun_test::call_command(app, "assistant_read_local_text", args);
    return std::string(reply.kind == velun_shell::ReplyValue::Kind::Error ? "error " : "") + reply.json;
  };
  // No session is open here either, yet the error is about the argument, so the range of maxChars
  // is checked before the session and the path.
  EXPECT_EQ(call(R"({"path":"/a.txt","maxChars":0})"), "error \"invalid_request\"");
  EXPECT_EQ(call(R"({"path":"/a.txt"})"), "error \"assistant_path_denied\"");  // no session is open
}

}  // namespace

// The program has its own main because the reads start this same binary as their child. That mode
// must return before the test framework is set up, or each child would run the whole suite again.
int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--extract-pdf") == 0) return velun_lib::content_extraction::run_pdf_helper();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
