// The source log: reading its lines, appending and compacting, the batch
// rules of a save, and the indexes that answer protection questions; then
// random sequences of changes checked against a plain model.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;
using source_log::Key;
using source_log::Log;

// The error of a log that cannot be used: a bad line in a strict open, a missing file the policy
// counts on, a broken index, or a refresh asked for during a batch.
const char* kCorrupt = "assistant_content_policy_corrupt";

// The defaults make a protective source known by its path alone. Tests that need an unprotected
// one pass Privacy::standard, since a missing level protects as well.
Source src(const std::string& path, Level privacy = Privacy::private_, std::optional<Identity> identity = std::nullopt,
           std::optional<Identity> parent = std::nullopt) {
  return Source{path, privacy, identity, parent};
}

using content_test::read;
using content_test::record_line;
using content_test::write;

// Both paths share the stem "u", so opening the log by its policy path reads and writes log_path.
// The folder is declared first because the two paths are built from it.
class SourceLogTest : public ::testing::Test {
 protected:
  velun_test::TempFolder temp;
  fs::path policy = temp / "assistant/u.content.json";
  fs::path log_path = temp / "assistant/u.sources.jsonl";

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
  // open the test goes on with an empty log instead of reading a result that is not there.
  Log opened(bool tolerant = false) {
    auto log = Log::open(policy, tolerant);
    EXPECT_TRUE(log) << log.error();
    return log ? std::move(*log) : Log{};
  }
};

// Only the last suffix is replaced, so a stem that itself contains the suffix keeps it. A name
// without the suffix loses its whole stem and leaves just ".sources.jsonl".
TEST(SourceLogNames, PathCutsAtTheLastContentSuffix) {
  EXPECT_EQ(source_log::path("/a/u.content.json"), fs::path("/a/u.sources.jsonl"));
  EXPECT_EQ(source_log::path("/a/x.content.json.content.json"), fs::path("/a/x.content.json.sources.jsonl"));
  EXPECT_EQ(source_log::path("/a/other.json"), fs::path("/a/.sources.jsonl"));
}

// An identity is indexed under keys() and searched for under lookup_keys(). The two differ on
// purpose: an identity with a volume that is not persistent is stored under no key, yet a search
// with it still looks for the device and inode form.
TEST(SourceLogNames, IdentityKeysFollowTheVolume) {
  const std::array<std::uint8_t, 16> uuid{1, 2, 3};
  const Identity plain{7, 9, std::nullopt, false};
  const Identity persistent{7, 9, uuid, true};
  const Identity fleeting{7, 9, uuid, false};
  EXPECT_EQ(source_log::keys(plain).size(), 1u);
  EXPECT_EQ(source_log::keys(persistent).size(), 1u);
  EXPECT_TRUE(source_log::keys(fleeting).empty());
  EXPECT_EQ(source_log::lookup_keys(persistent).size(), 2u);
  // The search drops the volume of a fleeting identity, so it asks for just what the plain
  // identity with the same 7 and 9 asks for.
  EXPECT_EQ(source_log::lookup_keys(fleeting), source_log::lookup_keys(plain));
  // A persistent volume's key does not depend on the device number.
  EXPECT_EQ(source_log::keys(persistent), source_log::keys(Identity{8, 9, uuid, true}));
  EXPECT_EQ(source_log::lookup_keys(persistent).front(), source_log::keys(persistent).front());
}

// Repeated and trailing slashes do not count, but a leading slash does, and "." stays a component
// of its own. So "//a/b/" equals "/a/b", while "a/./b" differs from "a/b".
TEST(SourceLogNames, PathTextsCompareByTheirComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : std::vector<Case>{{"/a/b", "/a/b", true},
                                         {"/a//b", "/a/b", true},
                                         {"//a/b/", "/a/b", true},
                                         {"/a/b", "a/b", false},
                                         {"/a/b", "/a/bc", false},
                                         {"/a/b", "/a", false},
                                         {"/", "//", true},
                                         {"", "/", false},
                                         {"", "", true},
                                         {"a/./b", "a/b", false}}) {
    EXPECT_EQ(source_log::same_components(c.a, c.b), c.same) << c.a << " | " << c.b;
    // The direct comparison must give the answer that splitting both texts would give, or two
    // parts of the index could disagree on whether two paths are the same.
    EXPECT_EQ(source_log::same_components(c.a, c.b),
              source_log::text_components(c.a) == source_log::text_components(c.b))
        << c.a << " | " << c.b;
  }
}

// The key order is part of the format: the expected text is compared byte for byte, with absent
// values written as null rather than left out.
TEST(SourceLogRecords, LinesKeepTheirKeyOrderAndRefuseNull) {
  const auto text = record_line("f", 3, src("/x/a.pdf", std::nullopt, Identity{1, 2, std::nullopt, false}));
  EXPECT_EQ(text,
            R"({"file_id":"f","slot":3,"source":{"path":"/x/a.pdf","privacy":null,)"
            R"("identity":{"dev":1,"ino":2,"volume":null,"persistent":false},"parent_identity":null}})"
            "\n");
  // Blanks around the object and a carriage return before the newline are JSON whitespace, so such
  // a line still reads.
  EXPECT_TRUE(source_log::parse_line("  " + text.substr(0, text.size() - 1) + " \r"));
  // Each of these lines is valid JSON and is refused for its content: a null source, a negative
  // slot, no file id, and a privacy word that is not known.
  EXPECT_FALSE(source_log::parse_line(R"({"file_id":"f","slot":3,"source":null})"));
  EXPECT_FALSE(source_log::parse_line(R"({"file_id":"f","slot":-1,"source":{"path":"/a"}})"));
  EXPECT_FALSE(source_log::parse_line(R"({"slot":1,"source":{"path":"/a"}})"));
  EXPECT_FALSE(source_log::parse_line(R"({"file_id":"f","slot":1,"source":{"path":"/a","privacy":"secret"}})"));
  // A path that is not UTF-8 cannot be written.
  EXPECT_EQ(source_log::line({"f", 0, src("/x/\xff.pdf")}).error(), "file_io");
  // Measuring has to refuse the record that writing refuses, or a length would be counted for a
  // line that can never exist.
  EXPECT_EQ(source_log::line_length({"f", 0, src("/x/\xff.pdf")}).error(), "file_io");
}

TEST(SourceLogRecords, MeasuredLengthIsTheWrittenLength) {
  const std::array<std::uint8_t, 16> uuid{0, 9, 10, 99, 100, 255, 1, 2, 3, 4, 5, 6, 7, 8, 200, 17};
  const Source sources[] = {
      src("/x/a.pdf"),
      src("/x/\"q\" \\ \b\f\n\r\t\x01\x1f\x7f/\u017C\u00F3\u0142w \U0001F600.txt", std::nullopt),
      src("", Privacy::vault, Identity{0, 0, std::nullopt, false}, Identity{~0ULL, 10, uuid, true}),
      src("/y", Privacy::standard, Identity{123456789, 42, uuid, false}, std::nullopt),
  };
  for (const auto& source : sources) {
    // The file id is escaped like the path, so one of the ids holds a quote, a newline and a
    // two-byte letter.
    for (const std::string file_id : {"", "file-1", "f\"\n\u00E9"}) {
      for (const std::uint64_t slot : {0ULL, 9ULL, 10ULL, ~0ULL}) {
        const source_log::Record record{file_id, slot, source};
        EXPECT_EQ(source_log::line_length(record).value(), source_log::line(record)->size())
            << *source_log::line(record);
      }
    }
  }
}

// The general JSON writer's compact dump of a record, keys in their order.
std::string general_line(const source_log::Record& record) {
  using Ordered = nlohmann::ordered_json;
  // An absent identity becomes an explicit null. The ordered type keeps keys as they were
  // inserted, where the default JSON type would sort them, so the order of these assignments is
  // the order of the expected bytes.
  const auto identity = [](const std::optional<Identity>& id) -> Ordered {
    if (!id) return nullptr;
    Ordered out = Ordered::object();
    out["dev"] = id->dev;
    out["ino"] = id->ino;
    // The volume is dumped as an array of sixteen numbers, not as text.
    out["volume"] = id->volume ? Ordered(*id->volume) : Ordered(nullptr);
    out["persistent"] = id->persistent;
    return out;
  };
  Ordered source = Ordered::object();
  source["path"] = record.source.path;
  // Both branches are wrapped in the JSON type because the conditional operator needs one common
  // type for a text and a null.
  source["privacy"] = record.source.privacy ? Ordered(privacy_text(*record.source.privacy)) : Ordered(nullptr);
  source["identity"] = identity(record.source.identity);
  source["parent_identity"] = identity(record.source.parent_identity);
  Ordered out = Ordered::object();
  out["file_id"] = record.file_id;
  out["slot"] = record.slot;
  out["source"] = std::move(source);
  // Without an indent argument the dump has no spaces or line breaks. source_log::line() adds no
  // newline either, so the two compare directly; record_line() texts do end in one.
  return out.dump();
}

// Two checks on each record: the writer's bytes equal those of the JSON library, and parsing them
// gives back an equal record. The first alone would not show that the reader undoes each escape.
TEST(SourceLogRecords, WrittenLinesAreTheGeneralWritersBytesAndReadBack) {
  const std::array<std::uint8_t, 16> uuid{0, 9, 10, 99, 100, 255, 1, 2, 3, 4, 5, 6, 7, 8, 200, 17};
  // The path with a zero byte is built with its length, 4 + 1 + 6 = 11, because a plain literal
  // would end at that byte. It must be written as an escape and come back whole.
  const Source sources[] = {
      src("/x/a.pdf"),
      src("/x/\"q\" \\ \b\f\n\r\t\x01\x1f\x7f/\u017C\u00F3\u0142w \U0001F600.txt", std::nullopt),
      src(std::string("/nul\0inside", 11), Privacy::standard),
      src("", Privacy::vault, Identity{0, 0, std::nullopt, false}, Identity{~0ULL, 10, uuid, true}),
      src("/y", Privacy::standard, Identity{123456789, 42, uuid, false}, std::nullopt),
  };
  for (const auto& source : sources) {
    for (const std::string file_id : {"", "0b7c3f8e-2d4a-4c55-8e11-5a9b6f0d2e33", "f\"\n\u00E9"}) {
      for (const std::uint64_t slot : {0ULL, 10ULL, ~0ULL}) {
        const source_log::Record record{file_id, slot, source};
        const auto written = source_log::line(record);
        // Asserted before use, since the following checks read the line through the result.
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, general_line(record));
        const auto back = source_log::parse_line(*written);
        ASSERT_TRUE(back) << *written;
        EXPECT_EQ(back->file_id, file_id);
        EXPECT_EQ(back->slot, slot);
        EXPECT_EQ(back->source, source) << *written;
      }
    }
  }
  // Overlong forms, surrogates and stray bytes are no UTF-8.
  for (const std::string bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"})
    EXPECT_FALSE(source_log::line({"f", 0, src("/x/" + bad)})) << bad;
}

// Lines this program did not write are read as any JSON reader would.
TEST(SourceLogRecords, LinesInOtherFormsReadAsJson) {
  // The common end of most cases. A case gives the start of the object up to the slot, and adding
  // this makes a complete line whose path is /a.
  const std::string tail = R"(,"source":{"path":"/a","privacy":"private","identity":null,"parent_identity":null}})";
  // An empty read means that the line must be refused.
  struct Case {
    std::string text;
    std::optional<std::pair<std::uint64_t, std::string>> read;  // slot and path
  };
  // Spacing, key order and escapes are free, and of a repeated key the last wins, so slots 1 and 7
  // read as 7. The slot must be a whole number written as one: 07 is no JSON, and 7.0 and 7e0 are
  // floating-point. 18446744073709551615 is the largest 64-bit value, so one more is refused, as
  // is 256 in a volume byte.
  const std::vector<Case> cases = {
      {R"({"file_id":"f","slot":7)" + tail, std::pair<std::uint64_t, std::string>{7, "/a"}},
      {R"({ "file_id" : "f", "slot" : 7)" + tail, std::pair<std::uint64_t, std::string>{7, "/a"}},
      {R"({"slot":7,"file_id":"f")" + tail, std::pair<std::uint64_t, std::string>{7, "/a"}},
      {R"({"file_id":"f","slot":1,"slot":7)" + tail, std::pair<std::uint64_t, std::string>{7, "/a"}},
      {R"({"file_id":"f","slot":7,"source":{"path":"\/bé","privacy":"private"}})",
       std::pair<std::uint64_t, std::string>{7, "/b\u00e9"}},
      {R"({"file_id":"f","slot":07)" + tail, std::nullopt},
      {R"({"file_id":"f","slot":7.0)" + tail, std::nullopt},
      {R"({"file_id":"f","slot":7e0)" + tail, std::nullopt},
      {R"({"file_id":"f","slot":18446744073709551616)" + tail, std::nullopt},
      {R"({"file_id":"f","slot":18446744073709551615)" + tail,
       std::pair<std::uint64_t, std::string>{18446744073709551615ULL, "/a"}},
      {R"({"file_id":"f","slot":7,"source":{"path":"/a","privacy":"private","identity":)"
       R"({"dev":1,"ino":2,"volume":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,256],"persistent":true},"parent_identity":null}})",
       std::nullopt},
      {R"({"file_id":"f","slot":7,"source":{"path":"/a)" "\xff" R"(","privacy":"private"}})", std::nullopt},
      {R"({"file_id":"f","slot":7,"source":{"path":"/a)" "\t" R"(","privacy":"private"}})", std::nullopt},
      {R"({"file_id":"f","slot":7)" + tail + "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto record = source_log::parse_line(c.text);
    // Has to stop the case on a mismatch, because the lines below read both values.
    ASSERT_EQ(record.has_value(), c.read.has_value());
    if (!record) continue;
    EXPECT_EQ(record->file_id, "f");
    EXPECT_EQ(record->slot, c.read->first);
    EXPECT_EQ(record->source.path, c.read->second);
  }
}

// Each row gives the bytes of a log file and what opening it yields. A line counts once its
// newline is there: committed_length() covers complete lines, skipped bad ones included, and
// leaves out a torn tail.
TEST_F(SourceLogTest, ReadingTableOfFiles) {
  const auto a = record_line("f", 0, src("/x/a.pdf"));
  const auto b = record_line("f", 0, src("/x/b.pdf"));
  const auto c = record_line("g", 1, src("/x/c.pdf", Privacy::standard));
  struct Case {
    const char* name;
    std::string bytes;
    bool tolerant;
    std::string error;  // empty: opens
    std::size_t records;
    std::uint64_t length;
    std::uint64_t skipped;
  };
  // In the tolerant case the length is a.size() + 8 + c.size(), the 8 being "garbage" and its
  // newline. If skipped bytes were not counted, the next append would start at the wrong offset.
  const Case cases[] = {
      {"empty file", "", false, "", 0, 0, 0},
      {"torn last line ignored", a + "{\"file_id\":\"g\"", false, "", 1, a.size(), 0},
      {"later line for a key wins", a + b, false, "", 1, a.size() + b.size(), 0},
      {"bad line fails a strict open", a + "garbage\n" + c, false, kCorrupt, 0, 0, 0},
      {"bad line skipped when tolerant, bytes counted", a + "garbage\n" + c, true, "", 2, a.size() + 8 + c.size(), 1},
      {"blank line is a bad line", a + "\n", false, kCorrupt, 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write(log_path, k.bytes);
    auto log = Log::open(policy, k.tolerant);
    // A failed open holds only an error, so the counts of such a row are not looked at.
    if (!k.error.empty()) {
      ASSERT_FALSE(log);
      EXPECT_EQ(log.error(), k.error);
      continue;
    }
    ASSERT_TRUE(log) << log.error();
    EXPECT_EQ(log->committed().size(), k.records);
    EXPECT_EQ(log->committed_length(), k.length);
    EXPECT_EQ(log->skipped(), k.skipped);
  }
  // The table only counts records. This shows which of two lines for slot 0 is kept: the later
  // one.
  write(log_path, a + b);
  EXPECT_EQ(opened().committed().at(Key{"f", 0}).path, "/x/b.pdf");
}

// A missing log is normal for a new account and for a policy without sources_version. Once either
// the policy or its backup carries that field, a missing file means lost sources and must not pass
// for an empty log.
TEST_F(SourceLogTest, MissingLogIsCorruptOnlyWhenThePolicySaysItLivesThere) {
  EXPECT_TRUE(opened().committed().empty());
  // With no file on disk there is no stamp to compare with later.
  EXPECT_FALSE(opened().stamp());
  write(policy, R"({"roots":[]})");
  EXPECT_TRUE(Log::open(policy, false));
  // The main policy file still lacks the field here, so the backup alone decides.
  write(policy.string() + ".bak", R"({"roots":[],"sources_version":1})");
  EXPECT_EQ(Log::open(policy, false).error(), kCorrupt);
  // Removed so that the next check rests on the policy file alone.
  fs::remove(policy.string() + ".bak");
  write(policy, R"({"roots":[],"sources_version":1})");
  // Tolerance covers bad lines, not a missing file.
  EXPECT_EQ(Log::open(policy, true).error(), kCorrupt);
}

TEST_F(SourceLogTest, AppendCutsATornTailAndWritesAfterTheLastCompleteLine) {
  const auto a = record_line("f", 0, src("/x/a.pdf"));
  // The tail has no newline, so it is no complete line and the log opens in spite of it.
  write(log_path, a + "{\"torn");
  Log log = opened();
  Policy wanted;
  // Slot 0 equals the committed record and is not written again, so the save appends just slot 1.
  // It must land where the torn text began, or the two would join into one bad line.
  wanted.sources["f"] = {src("/x/a.pdf"), src("/x/b.pdf")};
  ASSERT_TRUE(log.save_inner(policy, wanted, false));
  EXPECT_EQ(read(log_path), a + record_line("f", 1, src("/x/b.pdf")));
  EXPECT_EQ(log.committed_length(), read(log_path).size());
  EXPECT_FALSE(fs::exists(policy));  // the log-only save leaves the policy file alone
}

// First a save that must fail with the file, the records and the indexes unchanged, then the same
// save without the bad record on the same Log, which shows that the failure left it usable.
TEST_F(SourceLogTest, ALargeSaveIsWrittenWholeOrNotAtAll) {
  const auto a = record_line("a", 0, src("/x/a.pdf"));
  write(log_path, a);
  Log log = opened();
  // Several megabytes of lines, so that they go out in more than one piece.
  Policy wanted;
  // Already committed and unchanged, so it adds nothing to the expected bytes.
  wanted.sources["a"] = {src("/x/a.pdf")};
  std::string expected = a;
  // Each path is at least 174 characters long, so 20,000 of them pass 3 MiB even before the rest
  // of each line is counted.
  for (std::uint64_t slot = 0; slot < 20'000; ++slot) {
    const auto source = src("/home/user/" + std::string(150, 'd') + "/report-" + std::to_string(slot) + ".pdf",
                            Privacy::private_, Identity{2049, 1'000'000 + slot, std::nullopt, false});
    wanted.sources["f"].push_back(source);
    expected += record_line("f", slot, source);
  }
  ASSERT_GT(expected.size(), 3u << 20);
  // One path that cannot be written, after all the others: nothing is.
  wanted.sources["z"] = {src("/x/\xff.pdf")};
  EXPECT_EQ(log.save_inner(policy, wanted, false).error(), "file_io");
  EXPECT_EQ(read(log_path), a);
  EXPECT_EQ(log.committed_length(), a.size());
  EXPECT_EQ(log.committed().size(), 1u);
  // The index must not know the refused records either, or it would answer for sources that are
  // not in the log.
  EXPECT_TRUE(log.under("/home/user").empty());

  wanted.sources.erase("z");
  ASSERT_TRUE(log.save_inner(policy, wanted, false));
  EXPECT_EQ(read(log_path), expected);
  EXPECT_EQ(log.committed_length(), expected.size());
  // The records held in memory equal those a fresh open reads from the file.
  EXPECT_EQ(log.committed(), opened().committed());
  EXPECT_EQ(log.under("/home/user").size(), 20'000u);
  // The path matches no folder, so the answer comes from the identity of the last record:
  // 1,000,000 + 19,999 = 1,019,999.
  EXPECT_TRUE(log.is_protected("/elsewhere", std::vector{Identity{2049, 1'019'999, std::nullopt, false}}));
}

// A save compares with what is already written, for the log and the policy files separately, so
// unchanged content costs no write and a new consent list leaves the log as it is.
TEST_F(SourceLogTest, SavingAnIdenticalPolicyWritesNothing) {
  Log log = opened();
  Policy wanted;
  wanted.consents = {{"/x", "1:2"}};
  wanted.sources["f"] = {src("/x/a.pdf")};
  // With true the policy file and its backup are written as well as the log. The consents appear
  // there as "roots", and the sources only as sources_version.
  ASSERT_TRUE(log.save_inner(policy, wanted, true));
  EXPECT_EQ(read(policy), R"({"roots":[{"path":"/x","identity":"1:2"}],"sources_version":1})");
  EXPECT_EQ(read(policy.string() + ".bak"), read(policy));
  // An atomic replacement puts a new file under the old name, which shows as a new inode even when
  // the bytes are equal. Comparing contents would miss it.
  const auto inode = [](const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_ino;
  };
  const auto inodes = std::vector{inode(log_path), inode(policy), inode(policy.string() + ".bak")};
  const auto log_bytes = read(log_path);
  ASSERT_TRUE(log.save_inner(policy, wanted, true));
  EXPECT_EQ(read(log_path), log_bytes);
  // Neither policy file was replaced.
  EXPECT_EQ((std::vector{inode(log_path), inode(policy), inode(policy.string() + ".bak")}), inodes);
  // A changed consent list rewrites both.
  wanted.consents.clear();
  ASSERT_TRUE(log.save_inner(policy, wanted, true));
  EXPECT_EQ(read(policy.string() + ".bak"), R"({"roots":[],"sources_version":1})");
  EXPECT_EQ(read(log_path), log_bytes);
}

// During a batch a save holds back a staged move only if the record is committed and its privacy
// is unchanged. Other changes go to disk at once, so a raised level or a new source does not wait
// for the batch to end.
TEST_F(SourceLogTest, BatchRules) {
  Log log = opened();
  Policy base;
  base.sources["moved"] = {src("/old/a.pdf")};
  base.sources["privacy"] = {src("/old/b.pdf")};
  base.sources["plain"] = {src("/old/c.pdf")};
  ASSERT_TRUE(log.save_inner(policy, base, false));
  const auto written = read(log_path);

  // The batch must be set before the save, because a save outside a batch writes what is staged
  // too.
  log.batch = "batch-1";
  ASSERT_TRUE(log.stage({"moved", 0}, src("/new/a.pdf")));
  ASSERT_TRUE(log.stage({"privacy", 0}, src("/new/b.pdf")));
  ASSERT_TRUE(log.stage({"fresh", 0}, src("/new/d.pdf")));
  Policy now = base;
  now.sources["moved"][0] = src("/new/a.pdf");                       // staged, same privacy: stays staged
  now.sources["privacy"][0] = src("/new/b.pdf", Privacy::vault);     // privacy changed: written at once
  now.sources["fresh"] = {src("/new/d.pdf")};                        // staged without a committed record: written
  now.sources["plain"][0] = src("/old/c2.pdf");                      // not staged: written at once
  ASSERT_TRUE(log.save_inner(policy, now, false));
  // Cuts off what the first save wrote and leaves the lines of this one, in the order of their
  // file ids.
  const auto appended = read(log_path).substr(written.size());
  EXPECT_EQ(appended, record_line("fresh", 0, src("/new/d.pdf")) + record_line("plain", 0, src("/old/c2.pdf")) +
                          record_line("privacy", 0, src("/new/b.pdf", Privacy::vault)));
  // Only the move of "moved" is still waiting. The written records left the staged set, while
  // committed() keeps the old path as long as the disk does.
  EXPECT_EQ(log.staged().size(), 1u);
  EXPECT_EQ(log.committed().at(Key{"moved", 0}).path, "/old/a.pdf");
  // The indexes describe the current view already.
  EXPECT_EQ(log.under("/new").size(), 3u);

  // With the batch gone, saving the same policy writes the held move.
  log.batch.reset();
  ASSERT_TRUE(log.save_inner(policy, now, false));
  EXPECT_TRUE(log.staged().empty());
  EXPECT_EQ(log.committed().at(Key{"moved", 0}).path, "/new/a.pdf");
  EXPECT_EQ(Log::open(policy, false)->committed(), log.committed());
}

TEST(SourceLogCompaction, DueOnlyPastTheSizeAndWhenMostlyDead) {
  struct Case {
    std::uint64_t committed, live;
    bool due;
  };
  // Both conditions have an exact edge. At 1,048,576 bytes the size is reached, at 1,048,575 it is
  // not. The live part must be under half: of 2,000,000 bytes exactly 1,000,000 live is not due,
  // and of 1,048,576 the half is 524,288, so 524,287 is.
  const Case cases[] = {
      {2'000'000, 900'000, true},    {2'000'000, 1'100'000, false}, {2'000'000, 1'000'000, false},
      {1'048'576, 524'287, true},    {1'048'575, 0, false},         {0, 0, false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(source_log::compaction_due(k.committed, k.live), k.due) << k.committed << " / " << k.live;
}

TEST_F(SourceLogTest, ASaveOutsideABatchCompactsALargelyDeadLog) {
  // One live record rewritten until the file passes the compaction size.
  std::string bytes;
  // Each line replaces the one before it for the same slot, so just the last is live and nearly
  // the whole file is dead.
  for (int i = 0; bytes.size() < source_log::kCompactAt; ++i)
    bytes += record_line("f", 0, src("/x/" + std::to_string(i) + ".pdf"));
  write(log_path, bytes);
  Log log = opened();
  Policy policy_now;
  // Brings the record of "f" into the policy before it is saved.
  log.merge(policy_now);
  policy_now.sources["g"] = {src("/y/b.pdf")};
  // The log is already due for compaction, so the open batch is what holds it back.
  log.batch = "b";
  ASSERT_TRUE(log.save_inner(policy, policy_now, false));
  EXPECT_GT(fs::file_size(log_path), source_log::kCompactAt);  // never during a batch
  log.batch.reset();
  policy_now.sources["g"].push_back(src("/y/c.pdf"));
  ASSERT_TRUE(log.save_inner(policy, policy_now, false));
  const auto compacted = read(log_path);
  // One line for each live slot, ordered by key. The dead versions are gone, so the committed
  // length and the live bytes become equal.
  EXPECT_EQ(compacted, record_line("f", 0, log.committed().at(Key{"f", 0})) + record_line("g", 0, src("/y/b.pdf")) +
                           record_line("g", 1, src("/y/c.pdf")));
  EXPECT_EQ(log.committed_length(), compacted.size());
  EXPECT_EQ(log.live_bytes(), compacted.size());
}

// A protective source covers its folder, the folder's files and everything deeper, but not the
// folders above. Whole components are compared, so /x/yz.txt lies outside /x/y.
TEST_F(SourceLogTest, ProtectionByFolder) {
  Log log = opened();
  ASSERT_TRUE(log.stage({"a", 0}, src("/x/y/a.pdf", Privacy::private_)));
  for (const char* path : {"/x/y/b.txt", "/x/y/sub/c.txt", "/x/y", "/x/y/a.pdf"})
    EXPECT_TRUE(log.is_protected(path, {})) << path;
  for (const char* path : {"/x", "/x/z/b.txt", "/x/yz.txt", "/"}) EXPECT_FALSE(log.is_protected(path, {})) << path;

  // Staging the same key replaces its source, and the old one's protection has to be taken out of
  // the index first. Otherwise /x/y would stay protected.
  ASSERT_TRUE(log.stage({"a", 0}, src("/x/y/a.pdf", Privacy::standard)));
  EXPECT_FALSE(log.is_protected("/x/y/b.txt", {}));
  // A source without a level protects as private does.
  ASSERT_TRUE(log.stage({"a", 0}, src("/x/y/a.pdf", std::nullopt)));
  EXPECT_TRUE(log.is_protected("/x/y/b.txt", {}));
  ASSERT_TRUE(log.stage({"a", 0}, src("/x/y/a.pdf", Privacy::vault)));
  EXPECT_TRUE(log.is_protected("/x/y/sub/c.txt", {}));
}

// When the path no longer matches, the caller passes the identities it found, and a match with the
// source's file or its parent folder is enough.
TEST_F(SourceLogTest, ProtectionByIdentityFollowsAMovedFolder) {
  Log log = opened();
  const std::array<std::uint8_t, 16> uuid{9, 9, 9};
  const Identity folder{40, 100, uuid, true};
  const Identity file{40, 101, uuid, true};
  ASSERT_TRUE(log.stage({"a", 0}, src("/old/name/a.pdf", Privacy::private_, file, folder)));
  // The folder now has another name and the volume another device number.
  const Identity renamed{41, 100, uuid, true};
  EXPECT_TRUE(log.is_protected("/new/name/b.txt", std::vector{renamed}));
  EXPECT_TRUE(log.is_protected("/elsewhere/a.pdf", std::vector{Identity{41, 101, uuid, true}}));
  // Inode 102 belongs to neither the file nor the folder, and the new path is unknown, so nothing
  // protects it.
  EXPECT_FALSE(log.is_protected("/new/name/b.txt", std::vector{Identity{41, 102, uuid, true}}));
  // An identity on a volume without persistent identifiers is not indexed.
  ASSERT_TRUE(log.stage({"b", 0}, src("/usb/b.pdf", Privacy::private_, Identity{50, 7, uuid, false})));
  EXPECT_FALSE(log.is_protected("/other/b.pdf", std::vector{Identity{50, 7, uuid, false}}));
}

// Answers from the current view and for each level, including standard, because a renamed folder
// moves all its sources.
TEST_F(SourceLogTest, UnderTakesTheFolderAndWhatLiesBelowIt) {
  Log log = opened();
  ASSERT_TRUE(log.stage({"inner", 0}, src("/x/y/z.txt", Privacy::standard)));
  ASSERT_TRUE(log.stage({"sibling", 0}, src("/x/yz.txt")));
  // Names that sort between the folder's own and its contents' as texts.
  ASSERT_TRUE(log.stage({"sibling", 1}, src("/x/y-z/a.txt")));
  ASSERT_TRUE(log.stage({"sibling", 2}, src("/x/y z")));
  ASSERT_TRUE(log.stage({"folder", 0}, src("/x/y")));
  // The same folder written with a trailing slash, kept as a separate source.
  ASSERT_TRUE(log.stage({"folder", 1}, src("/x/y/")));
  EXPECT_EQ(log.under("/x/y"), (std::vector<Key>{{"folder", 0}, {"folder", 1}, {"inner", 0}}));
  EXPECT_EQ(log.under("/x/y//"), log.under("/x/y"));
  EXPECT_EQ(log.under("/").size(), 6u);
  EXPECT_EQ(log.under("/x/y-z"), (std::vector<Key>{{"sibling", 1}}));
  EXPECT_TRUE(log.under("/q").empty());
}

// Names the sources that are the reason for a protection, so a standard one such as "d" is left
// out even in the right folder.
TEST_F(SourceLogTest, RelatedNamesSourcesDirectlyInTheAncestorsOrMatchingAnIdentity) {
  Log log = opened();
  const Identity folder_z{3, 30, std::nullopt, false};
  ASSERT_TRUE(log.stage({"a", 0}, src("/x/y/a.pdf", Privacy::private_)));
  ASSERT_TRUE(log.stage({"c", 0}, src("/x/z/c.pdf", Privacy::private_, Identity{3, 31, std::nullopt, false}, folder_z)));
  ASSERT_TRUE(log.stage({"d", 0}, src("/x/y/d.txt", Privacy::standard)));
  EXPECT_EQ(log.related("/x/y/b.txt", {}), (std::vector<Key>{{"a", 0}}));
  // The private sources lie deeper, in /x/y and /x/z, and protect nothing above themselves.
  EXPECT_TRUE(log.related("/x", {}).empty());
  // "a" is found by its folder and "c" by its parent identity, though /x/z is not above the path.
  EXPECT_EQ(log.related("/x/y/b.txt", std::vector{folder_z}), (std::vector<Key>{{"a", 0}, {"c", 0}}));
}

// Once the index no longer adds up, its answers could miss a source. The log then protects every
// path and refuses to stage, save or refresh.
TEST_F(SourceLogTest, AFailedIndexChangeMakesEverythingProtectedAndRefusesChanges) {
  Log log = opened();
  ASSERT_TRUE(log.stage({"a", 0}, src("/x/y/a.pdf", Privacy::standard)));
  // Removing a protected source that was never indexed: its folder count is missing.
  EXPECT_EQ(log.index_change({"a", 0}, src("/x/y/a.pdf", Privacy::private_), false).error(), kCorrupt);
  EXPECT_TRUE(log.unreliable());
  EXPECT_TRUE(log.is_protected("/anything/at/all", {}));
  EXPECT_TRUE(log.is_protected("/", {}));
  EXPECT_EQ(log.stage({"b", 0}, src("/q.pdf")).error(), kCorrupt);
  Policy some;
  some.sources["b"] = {src("/q.pdf")};
  EXPECT_EQ(log.save_inner(policy, some, true).error(), kCorrupt);
  EXPECT_EQ(log.refresh(policy, some).error(), kCorrupt);
  // The refused save did not even create the file.
  EXPECT_FALSE(fs::exists(log_path));
}

// The save must not start a new file here: it would hold only the added slot, and the source
// written before would be lost without an error.
TEST_F(SourceLogTest, AVanishedFileMakesTheLogUnreliable) {
  Log log = opened();
  Policy some;
  some.sources["a"] = {src("/x/a.pdf")};
  ASSERT_TRUE(log.save_inner(policy, some, true));
  fs::remove(log_path);
  some.sources["a"].push_back(src("/x/b.pdf"));
  EXPECT_EQ(log.save_inner(policy, some, true).error(), kCorrupt);
  EXPECT_TRUE(log.is_protected("/elsewhere", {}));
}

// A refresh compares the file with the one last read and reads it again when it changed. During a
// batch this is refused, as the staged moves belong to the records read earlier.
TEST_F(SourceLogTest, RefreshReadsBackAChangedFileAndRefusesDuringABatch) {
  Log log = opened();
  Policy mine;
  mine.sources["a"] = {src("/x/a.pdf")};
  ASSERT_TRUE(log.save_inner(policy, mine, true));
  EXPECT_TRUE(log.refresh(policy, mine));  // unchanged: nothing to do
  // Appends behind the log's back, as another process would.
  std::ofstream(log_path, std::ios::app) << record_line("b", 0, src("/x/b.pdf", Privacy::standard));
  log.batch = "b";
  EXPECT_EQ(log.refresh(policy, mine).error(), kCorrupt);
  log.batch.reset();
  // Works after the refusal, which therefore did not mark the log as unreliable.
  ASSERT_TRUE(log.refresh(policy, mine));
  EXPECT_EQ(mine.sources.at("b"), std::vector{src("/x/b.pdf", Privacy::standard)});
  EXPECT_EQ(log.committed().size(), 2u);
  fs::remove(log_path);
  EXPECT_EQ(log.refresh(policy, mine).error(), kCorrupt);
}

// The policy's positions are the log's slots, two sources at one path
// included; what the policy held in a slot the log gives another record
// moves to a new slot.
TEST_F(SourceLogTest, MergeGivesEveryRecordItsSlotWhileMergeFileTakesTheCurrentView) {
  // Two identities for one path. They keep the sources in slots 0 and 1 of "g" apart, so the merge
  // must not fold them into one.
  const Identity first{1, 10, std::nullopt, false};
  const Identity again{1, 11, std::nullopt, false};
  // "h" has no line for slot 0, so this slot is a gap in the log.
  write(log_path, record_line("f", 0, src("/x/a.pdf")) + record_line("f", 1, src("/x/b.pdf")) +
                      record_line("g", 0, src("/x/c.pdf", Privacy::private_, first)) +
                      record_line("g", 1, src("/x/c.pdf", Privacy::private_, again)) +
                      record_line("h", 1, src("/x/d.pdf")));
  Log log = opened();
  Policy policy_now;
  // The policy holds this source in slot 0, which the log gives to a.pdf. It moves to slot 2 and
  // keeps its vault level, although slot 1 has the same path.
  policy_now.sources["f"] = {src("/x/b.pdf", Privacy::vault)};
  // Slot 0 is free in the log and slot 2 lies past its end, so both stay where they are, and slot
  // 1 already agrees.
  policy_now.sources["h"] = {src("/x/e.pdf"), src("/x/d.pdf"), src("/x/f.pdf")};
  log.merge(policy_now);
  EXPECT_EQ(policy_now.sources["f"],
            (std::vector{src("/x/a.pdf"), src("/x/b.pdf"), src("/x/b.pdf", Privacy::vault)}));
  EXPECT_EQ(policy_now.sources["g"], (std::vector{src("/x/c.pdf", Privacy::private_, first),
                                                  src("/x/c.pdf", Privacy::private_, again)}));
  EXPECT_EQ(policy_now.sources["h"], (std::vector{src("/x/e.pdf"), src("/x/d.pdf"), src("/x/f.pdf")}));
  // With nothing in the policy, the gap at slot 0 still needs an entry so that d.pdf can stand at
  // slot 1. A copy of that source fills it.
  Policy empty;
  log.merge(empty);
  EXPECT_EQ(empty.sources["h"], (std::vector{src("/x/d.pdf"), src("/x/d.pdf")})) << "a slot never written";
  ASSERT_TRUE(log.stage({"f", 1}, src("/x/moved.pdf")));
  Policy small;
  // The staged path shows up in slot 1 although the file still has the old one.
  log.merge_file("f", small);
  EXPECT_EQ(small.sources["f"], (std::vector{src("/x/a.pdf"), src("/x/moved.pdf")}));
}

// Missing folders are created on the way. The single entry left in the folder is the file itself,
// so the temporary was renamed or removed.
TEST_F(SourceLogTest, AtomicReplaceLeavesNoTemporary) {
  ASSERT_TRUE(source_log::atomic(temp / "a/b/c.txt", "bytes"));
  EXPECT_EQ(read(temp / "a/b/c.txt"), "bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "a/b"), fs::directory_iterator()), 1);
  // A bare name has no parent folder to put the temporary in.
  EXPECT_EQ(source_log::atomic("c.txt", "x").error(), "file_io");
  write(temp / "ro/x", "");
  fs::permissions(temp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // Permission bits do not stop the superuser, so the refusal can only be expected for other
  // users.
  if (::geteuid() != 0) {
    EXPECT_EQ(source_log::atomic(temp / "ro/x", "y").error(), "file_io");
  }
}

// The member index keeps its own copy of each source's folder, whether the
// folder's text is short enough to be held inline or long enough to be on
// the heap.
TEST_F(SourceLogTest, RelatedFindsSourcesWhateverTheLengthOfTheirFolder) {
  Log log = opened();
  const std::vector<std::string> folders = {"/s", "/a/b", "/a folder with a long name/and another one below it",
                                            "/" + std::string(300, 'q')};
  // All sources are staged before the first question, so the earlier folders must survive the
  // growth of the index.
  for (std::size_t i = 0; i < folders.size(); ++i)
    ASSERT_TRUE(log.stage({"f" + std::to_string(i), 0}, src(folders[i] + "/doc.pdf")));
  for (std::size_t i = 0; i < folders.size(); ++i)
    EXPECT_EQ(log.related(folders[i] + "/other.txt", {}), (std::vector<Key>{{"f" + std::to_string(i), 0}}))
        << folders[i];
}

// --- random sequences against a plain model --------------------------------

// The model: a map of sources; protection recomputed from it.
struct Model {
  std::map<Key, Source> sources;

  bool is_protected(const fs::path& path) const {
    const auto parts = source_log::components(path);
    for (const auto& [key, source] : sources) {
      // A source without a level is not equal to standard and so counts as protective.
      if (source.privacy == Privacy::standard) continue;
      auto folder = source_log::components(source.path);
      // Drops the file name and leaves the components of the folder.
      folder.pop_back();
      // The size is compared first because std::equal reads as many components from the path as
      // the folder has. The folder of /a/b/n1 matches /a/b/zz/q but is too long for /a.
      if (folder.size() <= parts.size() && std::equal(folder.begin(), folder.end(), parts.begin())) return true;
    }
    return false;
  }

  // The protective sources directly in the path's folder or in one above
  // it (or in the path itself, taken as a folder).
  std::vector<Key> related(const fs::path& path) const {
    const auto parts = source_log::components(path);
    std::vector<Key> out;
    // Walks an ordered map, so the keys come out sorted. The results are compared as they are,
    // which holds log.related() to the same order.
    for (const auto& [key, source] : sources) {
      if (source.privacy == Privacy::standard) continue;
      auto folder = source_log::components(source.path);
      folder.pop_back();
      if (folder.size() <= parts.size() && std::equal(folder.begin(), folder.end(), parts.begin())) out.push_back(key);
    }
    return out;
  }
};

// Three states are kept side by side: the log, the model of its current view, and the policy that
// saves are made from. The fixed seed makes a failure repeat, and the trace names its run and
// step.
TEST_F(SourceLogTest, RandomSequencesAgreeWithAPlainModel) {
  std::mt19937 random(20261217);
  const std::vector<std::string> folders = {"/a", "/a/b", "/a/b/c", "/d", "/d/e"};
  const std::vector<Level> levels = {Privacy::standard, Privacy::private_, Privacy::vault, std::nullopt};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int run = 0; run < 12; ++run) {
    // All three files go, since a policy left from the last run could name a log that is no longer
    // there and the open would fail.
    fs::remove(log_path);
    fs::remove(policy);
    fs::remove(policy.string() + ".bak");
    Log log = opened();
    Model model;  // what the current view holds
    Policy wanted;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("run " + std::to_string(run) + " step " + std::to_string(step));
      // Out of ten values, 0 to 2 stage, 3 to 6 save, and 7, 8 and 9 compact, refresh and reopen.
      const auto action = pick(10);
      const std::string file_id = "f" + std::to_string(pick(4));
      if (action < 3) {  // stage a change of an existing or new slot (outside a policy save)
        const Key key{file_id, pick(3)};
        const Source source = src(folders[pick(folders.size())] + "/n" + std::to_string(pick(3)), levels[pick(4)]);
        ASSERT_TRUE(log.stage(key, source));
        model.sources[key] = source;
        // The policy follows only where it already has the slot. Slot 2 staged for an empty list
        // stays in the log and the model alone, until the list grows that far and a save
        // overwrites it.
        auto& list = wanted.sources[key.first];
        if (list.size() > key.second) list[key.second] = source;
      } else if (action < 7) {  // the policy gains or changes a source and is saved
        auto& list = wanted.sources[file_id];
        const Source source = src(folders[pick(folders.size())] + "/m" + std::to_string(pick(3)), levels[pick(4)]);
        // An empty list must take the first branch, as picking from zero entries would divide by
        // zero.
        if (list.empty() || pick(2) == 0)
          list.push_back(source);
        else
          list[pick(list.size())] = source;
        ASSERT_TRUE(log.save_inner(policy, wanted, pick(2) == 0));
        // Copies each slot of the policy, not just the changed one. Slots known only from staging
        // are not in the policy and stay as they are in the model.
        for (const auto& [id, sources] : wanted.sources)
          for (std::uint64_t slot = 0; slot < sources.size(); ++slot) model.sources[{id, slot}] = sources[slot];
      } else if (action == 7) {
        // Rewrites the file without changing any current record, so the model is left alone.
        ASSERT_TRUE(log.compact(policy));
      } else if (action == 8) {
        // Nobody else writes to the file in this test, so a refresh must change nothing.
        ASSERT_TRUE(log.refresh(policy, wanted));
      } else {  // reopen: only what was written survives
        // Staged changes are lost here, so the model starts again from the committed records, and
        // the policy takes back the value on file for each slot it shares with them.
        log = opened();
        model.sources = log.committed();
        for (auto& [id, sources] : wanted.sources)
          for (std::uint64_t slot = 0; slot < sources.size(); ++slot)
            if (auto held = model.sources.find({id, slot}); held != model.sources.end()) sources[slot] = held->second;
      }
      // The current view, the live bytes and every protection answer agree.
      std::map<Key, Source> view = log.committed();
      // A staged source hides the committed one in the same slot.
      for (const auto& [key, source] : log.staged()) view[key] = source;
      ASSERT_EQ(view, model.sources);
      std::uint64_t live = 0;
      // One line with its newline for each current record, staged ones included. Replaced versions
      // do not count.
      for (const auto& [key, source] : view) live += record_line(key.first, key.second, source).size();
      EXPECT_EQ(log.live_bytes(), live);
      for (const auto& folder : folders)
        for (const auto& path : {fs::path(folder), fs::path(folder) / "n0", fs::path(folder) / "zz/q"})
          EXPECT_EQ(log.is_protected(path, {}), model.is_protected(path)) << path;
      // Asked now and then, so that their indexes are both gathered after
      // many changes and kept up to date through them.
      if (step % 5 == 0) {
        for (const auto& folder : folders)
          for (const auto& path : {fs::path(folder) / "n0", fs::path(folder) / "zz/q"})
            EXPECT_EQ(log.related(path, {}), model.related(path)) << path;
        auto under = log.under("/a");
        // Only the set of keys matters here, so the order in which under() finds them is evened
        // out.
        std::ranges::sort(under);
        // A plain prefix test is enough in this place, because the generated paths have no doubled
        // slashes and each has a name below its folder.
        std::vector<Key> expected_under;
        for (const auto& [key, source] : view)
          if (source.path.starts_with("/a/")) expected_under.push_back(key);
        EXPECT_EQ(under, expected_under);
      }
      // A second open reads the file from the start and must find as many complete bytes as the
      // running log believes it has written.
      EXPECT_EQ(Log::open(policy, false)->committed_length(), log.committed_length());
    }
  }
}

}  // namespace
