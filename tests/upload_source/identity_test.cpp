// Upload-source identities, the no-follow open, the fingerprint under a held
// identity, package folders, waiting for placeholder files, and preparing and
// fingerprinting sources through the transfer registry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "assistant/assistant.hpp"
#include "support/temp_folder.hpp"
#include "support/transfer_app.hpp"
#include "transfer/transfer.hpp"
#include "upload_source/upload_source.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using velun_lib::upload_source::SourceIdentity;
using velun_test::TempFolder;

// Wraps an error text so that it compares directly with a std::expected of whatever value type.
// Such a comparison is true only if the result holds an error with exactly this text, so a call
// that succeeds by mistake fails the check too.
std::unexpected<std::string> code(const char* text) { return std::unexpected(std::string(text)); }

// --- identity -------------------------------------------------------------

TEST(SourceIdentity, MatchesOnEveryFieldButTheAssistantFlag) {
  // The device is the largest 64-bit value, 2^64 - 1, kept as text like the inode. The two times
  // are texts of seconds and nanoseconds joined by a colon.
  const SourceIdentity base{false, 10, "18446744073709551615", "7", "1:5", "2:5"};
  EXPECT_TRUE(base.matches(base));
  SourceIdentity assistant = base;
  assistant.assistant = true;
  EXPECT_TRUE(assistant.matches(base));
  // Each entry alters a single field of a fresh copy, so the index printed on failure tells which
  // field was ignored: 0 is the size, 4 the status change time.
  const std::vector<std::function<void(SourceIdentity&)>> changes = {
      [](SourceIdentity& i) { i.size = 11; },         [](SourceIdentity& i) { i.device = "1"; },
      [](SourceIdentity& i) { i.inode = "8"; },       [](SourceIdentity& i) { i.modified = "1:50"; },
      [](SourceIdentity& i) { i.changed = "2:05"; },  // texts compare exactly
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SourceIdentity other = base;
    changes[i](other);
    EXPECT_FALSE(base.matches(other)) << i;
  }
}

TEST(SourceIdentity, DeviceAndInodeAsNumbers) {
  using Pair = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // One leading plus is accepted and the full unsigned 64-bit range fits; one above the maximum
  // gives no value instead of wrapping round. Both texts must parse in full: a blank, a sign alone
  // or a trailing letter in either one spoils the whole pair.
  const std::tuple<const char*, const char*, Pair> cases[] = {
      {"1", "2", Pair{{1, 2}}},
      {"+18446744073709551615", "0", Pair{{18446744073709551615ull, 0}}},
      {"18446744073709551616", "1", std::nullopt},
      {"-1", "1", std::nullopt},
      {"1", " 1", std::nullopt},
      {"1", "", std::nullopt},
      {"+", "1", std::nullopt},
      {"++1", "1", std::nullopt},
      {"1x", "1", std::nullopt},
  };
  for (const auto& [device, inode, expected] : cases) {
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ((SourceIdentity{false, 0, device, inode, "0:0", "0:0"}.device_inode()), expected) << device << " " << inode;
  }
}

TEST(SourceIdentity, IsTakenOnlyOfARegularFileWithoutFollowingLinks) {
  TempFolder tree;
  const auto file = tree.file("f.txt", "12345");
  std::filesystem::create_symlink(file, tree / "link");
  struct stat status {};
  // The expected values come straight from the system, so the identity is checked against
  // something other than its own code.
  ASSERT_EQ(::stat(file.c_str(), &status), 0);

  const auto identity = SourceIdentity::read(file);
  ASSERT_TRUE(identity);
  EXPECT_FALSE(identity->assistant);
  EXPECT_EQ(identity->size, 5u);
  EXPECT_EQ(identity->inode, std::to_string(status.st_ino));
  // The nanoseconds are not padded with zeros: 5 ns after second 12 reads "12:5". Since the texts
  // compare exactly, both sides must be written in the same form.
  EXPECT_EQ(identity->modified, std::to_string(status.st_mtim.tv_sec) + ":" + std::to_string(status.st_mtim.tv_nsec));
  EXPECT_EQ(identity->device_inode(), (std::pair<std::uint64_t, std::uint64_t>{status.st_dev, status.st_ino}));

  // A folder gets the same code as a link, because what counts is that the path is not a regular
  // file. A missing path is reported as an input/output failure instead.
  EXPECT_EQ(SourceIdentity::read(tree / "link"), code("symlink_upload"));
  EXPECT_EQ(SourceIdentity::read(tree.path()), code("symlink_upload"));
  EXPECT_EQ(SourceIdentity::read(tree / "missing"), code("file_io"));
  // Verifying folds these failures into one code. The missing file that gave file_io when read is
  // a changed source here, since an identity was already taken for it.
  EXPECT_EQ(identity->verify(tree / "link"), code("upload_source_changed"));
  EXPECT_EQ(identity->verify(tree / "missing"), code("upload_source_changed"));
  EXPECT_TRUE(identity->verify(file));
}

TEST(OpenPinned, RefusesALinkInTheLastComponent) {
  TempFolder tree;
  const auto file = tree.file("f.txt", "x");
  std::filesystem::create_symlink(file, tree / "link");
  // Opening a pipe for reading normally blocks until somebody opens it for writing, so a blocking
  // open would hang this test rather than fail it.
  ASSERT_EQ(::mkfifo((tree / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(velun_lib::upload_source::open_pinned(file));
  EXPECT_EQ(velun_lib::upload_source::open_pinned(tree / "link").error(), "upload_source_changed");
  EXPECT_EQ(velun_lib::upload_source::open_pinned(tree / "missing").error(), "upload_source_changed");
  // A pipe in a source's place must not hold the open until a writer comes.
  EXPECT_TRUE(velun_lib::upload_source::open_pinned(tree / "pipe"));
}

// --- fingerprint ------------------------------------------------------------

std::string sha256_hex(const std::string& bytes) {
  // A SHA-256 digest is 32 bytes, so the buffer is exactly full after the call, and the length
  // written back drives the loop below.
  unsigned char sum[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high four bits come first, so the byte 0xe3 becomes "e3". The bytes are unsigned, which
    // keeps the shifted value between 0 and 15 as an index.
    text += kDigits[sum[i] >> 4];
    text += kDigits[sum[i] & 15];
  }
  return text;
}

// Makes contents that depend on the position: byte 7 is (917 + 1) & 0xff = 150. The i / 7 term
// stretches the repeat from 256 to 1792 bytes, which does not divide 262,144, so neighbouring
// stretches of that length differ and reading one twice would alter the digest.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// Puts the file's times in the past, so that any later change moves them.
void age(const std::filesystem::path& path) {
  // The two entries are the access and modification times. The status change time cannot be set
  // this way; the call itself moves it to the present, which is why the tests also need
  // await_later_change_time.
  const struct timespec times[2] = {{1'000'000'000, 5}, {1'000'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Waits until the file system's clock has moved past the file's status
// change time, so that a change made now shows in that time.
void await_later_change_time(const TempFolder& tree, const std::filesystem::path& path) {
  // A status change time can only be compared with another one from the same file system, whose
  // clock may advance in coarser steps than the system clock. The probe file therefore lives in
  // the same folder.
  struct stat original {};
  ASSERT_EQ(::lstat(path.c_str(), &original), 0);
  const auto probe = tree / ".clock-probe";
  for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    // Removing the probe first makes the next one a new file with a fresh status change time,
    // taken from the clock as it stands now.
    std::filesystem::remove(probe);
    tree.file(".clock-probe");
    struct stat now {};
    ASSERT_EQ(::lstat(probe.c_str(), &now), 0);
    // Seconds decide first and nanoseconds only on a tie: 6 s and 100 ns is later than 5 s and 900
    // ns, although its nanoseconds are fewer.
    if (now.st_ctim.tv_sec > original.st_ctim.tv_sec ||
        (now.st_ctim.tv_sec == original.st_ctim.tv_sec && now.st_ctim.tv_nsec > original.st_ctim.tv_nsec)) {
      std::filesystem::remove(probe);
      return;
    }
    std::this_thread::yield();
  }
  FAIL() << "the file system clock did not move";
}

struct Hashed {
  std::expected<std::string, std::string> result;
};

// Fingerprints path under its current identity, calling change once after
// the first block (the file spans several blocks).
std::expected<std::string, std::string> fingerprint_with(const std::filesystem::path& path,
                                                         const std::function<void()>& change,
                                                         std::stop_source token = {}) {
  // The identity is taken before the open, in the order the fingerprint relies on: it can then
  // check that the opened file and the path still are what was identified.
  const auto identity = SourceIdentity::read(path);
  if (!identity) return std::unexpected(identity.error());
  auto file = velun_lib::upload_source::open_pinned(path);
  if (!file) return std::unexpected(file.error());
  bool changed = false;
  // The callback runs while the hashing is under way, which lets a test alter the file at a known
  // point. Copies of a stop source share one state, so a stop requested through the caller's copy
  // reaches the token passed here.
  return velun_lib::upload_source::fingerprint(path, std::move(*file), *identity, token.get_token(),
                                               [&](std::uint64_t) {
                                                 if (!changed && change) change();
                                                 changed = true;
                                               });
}

// This is 787,432 bytes, with a remainder of 1000 so that the size is not a whole multiple of
// 262,144.
constexpr std::size_t kSize = 3 * 262'144 + 1000;

TEST(Fingerprint, IsTheSha256OfTheContents) {
  TempFolder tree;
  // The sizes cover no data, a single byte, exactly 262,144 bytes and a longer file with an uneven
  // end.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262'144}, kSize}) {
    const auto contents = pattern(size);
    const auto path = tree.file("f" + std::to_string(size), contents);
    EXPECT_EQ(fingerprint_with(path, {}), sha256_hex(contents)) << size;
  }
  // The digest of zero bytes is written out here, so this check does not depend on sha256_hex
  // being right.
  EXPECT_EQ(fingerprint_with(tree / "f0", {}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Fingerprint, AnyChangeWhileHashingIsReportedAsAChangedSource) {
  struct Case {
    const char* name;
    std::function<void(const TempFolder&, const std::filesystem::path&)> change;
  };
  const Case cases[] = {
      {"append",
       [](const TempFolder&, const std::filesystem::path& path) {
         // The temporary stream is closed at the end of the statement, so the added bytes are in
         // the file before hashing goes on.
         std::ofstream(path, std::ios::app | std::ios::binary) << "more";
       }},
      {"truncate", [](const TempFolder&, const std::filesystem::path& path) { std::filesystem::resize_file(path, 10); }},
      {"same-size rewrite",
       [](const TempFolder&, const std::filesystem::path& path) {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
         // Two bytes are overwritten at offset 5 in place. Size and inode stay as they were, so
         // only the times can give this change away.
         ASSERT_EQ(::pwrite(fd, "zz", 2, 5), 2);
         ::close(fd);
       }},
      {"chmod only",
       [](const TempFolder&, const std::filesystem::path& path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }},
      {"rename-replace with equal size and times",
       [](const TempFolder& tree, const std::filesystem::path& path) {
         // The replacement has the same bytes, size and modification time, so a matching digest is
         // no excuse: the path now names another inode. The file already open still refers to the
         // old one.
         const auto other = tree.file("other", pattern(kSize));
         struct stat status {};
         ASSERT_EQ(::lstat(path.c_str(), &status), 0);
         const struct timespec times[2] = {status.st_atim, status.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
         std::filesystem::rename(other, path);
       }},
      {"symlink to the same file",
       [](const TempFolder& tree, const std::filesystem::path& path) {
         const auto kept = tree / "kept";
         // The hard link keeps the inode alive after the original name is removed. A check that
         // followed the new link would reach the same inode, size and modification time, so the
         // path itself must be examined without following.
         std::filesystem::create_hard_link(path, kept);
         std::filesystem::remove(path);
         std::filesystem::create_symlink(kept, path);
       }},
      {"became a folder",
       [](const TempFolder&, const std::filesystem::path& path) {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
  };
  for (const auto& c : cases) {
    TempFolder tree;
    const auto path = tree.file("source.bin", pattern(kSize));
    // Fixes the starting mode whatever the umask, so that the later chmod to 0600 is a real change
    // of mode.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    age(path);
    // This must come after the chmod and age, since both move the status change time. Without the
    // wait, a change made within the same clock step could leave that time equal, and the chmod
    // case, which alters nothing else in the identity, would go unnoticed.
    await_later_change_time(tree, path);
    EXPECT_EQ(fingerprint_with(path, [&] { c.change(tree, path); }), code("upload_source_changed")) << c.name;
  }
}

TEST(Fingerprint, ACancelledTransferIsNeverReportedAsAChange) {
  TempFolder tree;
  const auto path = tree.file("source.bin", pattern(kSize));
  // The file is changed and the transfer stopped in the same callback, so both outcomes are
  // possible and the result shows that cancelling takes precedence.
  std::stop_source token;
  EXPECT_EQ(fingerprint_with(
                path,
                [&] {
                  std::ofstream(path, std::ios::app | std::ios::binary) << "more";
                  token.request_stop();
                },
                token),
            code("transfer_cancelled"));

  std::stop_source cancelled;
  // With the stop requested before the start, the result must be the cancellation and not a
  // digest.
  cancelled.request_stop();
  EXPECT_EQ(fingerprint_with(tree.file("empty"), {}, cancelled), code("transfer_cancelled"));
}

TEST(Fingerprint, AChangeBeforeHashingIsCaughtBeforeAnyRead) {
  TempFolder tree;
  const auto path = tree.file("source.bin", "abc");
  const auto identity = SourceIdentity::read(path);
  auto file = velun_lib::upload_source::open_pinned(path);
  ASSERT_TRUE(identity && file);
  std::filesystem::remove(path);
  // The open file keeps the old inode in use, so the new file cannot be given the same number,
  // even though its name, size and contents are equal.
  tree.file("source.bin", "abc");  // a new file under the old path
  bool read = false;
  EXPECT_EQ(velun_lib::upload_source::fingerprint(path, std::move(*file), *identity, {},
                                                  [&](std::uint64_t) { read = true; }),
            code("upload_source_changed"));
  // The flag is set only by the progress callback, so its staying false shows that the mismatch
  // was found before any progress was reported.
  EXPECT_FALSE(read);
}

// --- packages and placeholders -------------------------------------------

// The platform's answers, scripted: a placeholder that turns up after a
// number of checks (never when negative).
class FakeFiles final : public velun_lib::upload_source::platform::Files {
 public:
  int present_after = 0;
  std::expected<bool, std::string> package_answer = false;
  // A default-constructed value means success, so downloads are accepted unless a test sets an
  // error.
  std::expected<void, std::string> download_answer;
  // Called with the number of the current check before that check is answered, on the thread that
  // made it. Tests use it to cancel or signal at an exact point.
  std::function<void(int)> on_check;

  std::expected<bool, std::string> materialized(const std::filesystem::path&) override {
    // The count is kept in a local so that the hook and the answer refer to the same check.
    const int count = ++checks;
    if (on_check) on_check(count);
    // With 0 the first check already succeeds; with 3 the checks 1 to 3 fail and the fourth
    // succeeds, as 4 > 3.
    return present_after >= 0 && count > present_after;
  }
  std::expected<void, std::string> download(const std::filesystem::path&) override {
    ++downloads;
    return download_answer;
  }
  std::expected<bool, std::string> is_package(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    asked.push_back(path.filename().string());
    return package_answer;
  }

  // Atomic because a test may read the count while another thread is still waiting inside
  // materialize.
  std::atomic<int> checks{0};
  std::atomic<int> downloads{0};
  std::mutex mutex;
  std::vector<std::string> asked;
};

TEST(IsPackage, ByTheExtensionTableElseByTheSystem) {
  FakeFiles files;
  // The system would say yes to everything, so the answers alone cannot show who decided; the list
  // of names asked does.
  files.package_answer = true;
  const std::pair<const char*, bool> by_extension[] = {
      {"Tool.app", true},           {"Songs.MUSICLIBRARY", true}, {"Project.xcodeproj", true},
      {"Library.photoslibrary", true}, {"x.Numbers", true},
  };
  for (const auto& [name, expected] : by_extension) {
    EXPECT_EQ(velun_lib::upload_source::is_package(std::string("/x/") + name, files), expected) << name;
  }
  EXPECT_TRUE(files.asked.empty());
  // None of these has a listed extension: a leading dot alone starts a file name rather than an
  // extension, "app" has no dot, and "a.app.d" ends in ".d". Each must therefore be passed on to
  // the system.
  for (const char* name : {"archive.zip", ".app", "app", "a.app.d"}) {
    EXPECT_EQ(velun_lib::upload_source::is_package(std::string("/x/") + name, files), true) << name;
  }
  EXPECT_EQ(files.asked, (std::vector<std::string>{"archive.zip", ".app", "app", "a.app.d"}));
  // A failure of the system query is handed on as it is, not turned into "not a package".
  files.package_answer = std::unexpected(std::string("file_io"));
  EXPECT_EQ(velun_lib::upload_source::is_package("/x/a.zip", files), code("file_io"));
  // This platform has no package flag.
  EXPECT_EQ(velun_lib::upload_source::is_package("/x/a.zip"), false);
}

// Leaves room for about 20 checks, enough to see the waiting while a test that runs to the limit
// stays short.
constexpr velun_lib::upload_source::MaterializeTiming kQuick{.limit = 200ms, .interval = 10ms};

TEST(Materialize, APresentFileNeedsNothing) {
  velun_test::EventApp app;
  FakeFiles files;
  EXPECT_TRUE(velun_lib::upload_source::materialize(files, app, "/f", "t", {}, kQuick));
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(files.downloads, 0);
  EXPECT_EQ(files.checks, 1);
}

TEST(Materialize, APlaceholderIsAnnouncedRequestedAndAwaited) {
  velun_test::EventApp app;
  FakeFiles files;
  // The first check comes before the announcement and three more follow in the wait, which gives
  // the 4 checks expected below. The limit is long so that a slow machine does not reach it.
  files.present_after = 3;
  EXPECT_TRUE(velun_lib::upload_source::materialize(files, app, "/f", "t-1", {},
                                                    {.limit = 20s, .interval = 10ms}));
  // The recorder writes an event as its name, a space and its payload as JSON, hence the quotes
  // round the id.
  EXPECT_EQ(app.events(), std::vector<std::string>{R"(transfer://materializing "t-1")"});
  EXPECT_EQ(files.downloads, 1);
  EXPECT_EQ(files.checks, 4);
}

TEST(Materialize, GivesUpAtTheLimitAndNotBefore) {
  velun_test::EventApp app;
  FakeFiles files;
  files.present_after = -1;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(velun_lib::upload_source::materialize(files, app, "/f", "t", {}, kQuick), code("file_not_materialized"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kQuick.limit);
  // One check at first and one after each interval: about limit / interval.
  EXPECT_GE(files.checks, 3);
  // At most one first check and 200 / 10 = 20 later ones make 21, with one to spare. The lower
  // bound is loose because a busy machine may sleep much longer than asked.
  EXPECT_LE(files.checks, 22);
}

TEST(Materialize, TheFailuresOfEachStep) {
  struct Case {
    const char* name;
    std::function<void(FakeFiles&, velun_test::EventApp&, std::stop_source&)> setup;
    std::expected<void, std::string> expected;
  };
  const Case cases[] = {
      {"event not sent", [](FakeFiles&, velun_test::EventApp& app, std::stop_source&) { app.fail_emits = true; },
       code("transfer_start_failed")},
      {"download refused",
       [](FakeFiles& files, velun_test::EventApp&, std::stop_source&) {
         files.download_answer = code("file_not_materialized");
       },
       code("file_not_materialized")},
      {"cancelled before the wait",
       [](FakeFiles&, velun_test::EventApp&, std::stop_source& token) { token.request_stop(); },
       code("transfer_cancelled")},
      {"cancelled during the wait",
       [](FakeFiles& files, velun_test::EventApp&, std::stop_source& token) {
         // Check 1 precedes the announcement, so the third one falls inside the wait, after the
         // download was requested.
         files.on_check = [&token](int count) {
           if (count == 3) token.request_stop();
         };
       },
       code("transfer_cancelled")},
  };
  for (const auto& c : cases) {
    velun_test::EventApp app;
    FakeFiles files;
    // The file never turns up, so each case can only end through its own failure or the limit.
    files.present_after = -1;
    std::stop_source token;
    c.setup(files, app, token);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(velun_lib::upload_source::materialize(files, app, "/f", "t", token.get_token(),
                                                    {.limit = 60s, .interval = 10ms}),
              c.expected)
        << c.name;
    // Half the limit of 60 s: a wait that ignored the failure and ran to its end would break this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
  }
}

// --- preparing and fingerprinting through the registry ----------------------

class SourceSteps : public ::testing::Test {
 protected:
  velun_test::EventApp app;
  velun_lib::transfer::Transfers transfers;
  // No session is started on it, which the refusals below depend on.
  velun_lib::assistant::Assistant assistant{velun_lib::assistant::content::SharedPolicies::shared()};
  FakeFiles files;
  TempFolder tree;

  // Prepares through the registry with the scripted files. Tests that need a long wait pass their
  // own timing; the others give up after 200 ms.
  std::expected<SourceIdentity, std::string> prepare(velun_lib::transfer::PrepareRequest request,
                                                     velun_lib::upload_source::MaterializeTiming timing = kQuick) {
    return velun_lib::transfer::prepare_upload_source(app, transfers, assistant, request, files, timing);
  }
};

TEST_F(SourceSteps, PrepareTakesTheIdentityOfARegularFileOnly) {
  const auto file = tree.file("f.txt", "abc");
  std::filesystem::create_symlink(file, tree / "link");
  // The fields are the transfer id, the path, the assistant flag and an optional activity. The
  // same id serves three times in a row, which works because each call frees it on success and on
  // failure alike.
  EXPECT_EQ(prepare({"t", file.string(), false, std::nullopt}), SourceIdentity::read(file));
  EXPECT_EQ(prepare({"t", (tree / "link").string(), false, std::nullopt}), code("symlink_upload"));
  EXPECT_EQ(prepare({"t", tree.path().string(), false, std::nullopt}), code("symlink_upload"));
  EXPECT_EQ(transfers.running(), 0u);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SourceSteps, AssistantSourcesAreRefusedWithoutASessionBeforeAnythingElse) {
  const auto file = tree.file("f.txt", "abc");
  // The flag without an activity is denied outright, while an activity without a running session
  // counts as stopped, even when the flag is false.
  EXPECT_EQ(prepare({"t", file.string(), true, std::nullopt}), code("assistant_path_denied"));
  EXPECT_EQ(prepare({"t", file.string(), false, "activity"}), code("assistant_stopped"));
  // No check was made, so both refusals came before the file was looked at.
  EXPECT_EQ(files.checks, 0);

  auto identity = *SourceIdentity::read(file);
  identity.assistant = true;  // prepared for the assistant: never opened any other way
  // The request's own flag is false here; the one inside the identity is enough for the refusal.
  EXPECT_EQ(velun_lib::transfer::fingerprint_upload_source(app, transfers, assistant, {"t", {file.string(), identity}, false, std::nullopt}),
            code("assistant_path_denied"));
  EXPECT_EQ(velun_lib::transfer::verify_upload_source(assistant, file.string(), identity, "activity"),
            code("assistant_stopped"));
  // Without an activity the plain comparison applies, and that ignores the assistant flag, so the
  // unchanged file passes.
  EXPECT_TRUE(velun_lib::transfer::verify_upload_source(assistant, file.string(), identity, std::nullopt));
}

TEST_F(SourceSteps, ASecondPrepareUnderTheSameIdIsRefusedAndCancelEndsTheWait) {
  const auto file = tree.file("f.txt", "abc");
  files.present_after = -1;
  std::mutex mutex;
  std::condition_variable checked;
  files.on_check = [&](int) {
    // The count is raised outside this mutex. Taking the lock before notifying closes the gap
    // between the waiter's look at the count and its going to sleep, in which the signal could
    // otherwise be lost.
    std::lock_guard lock(mutex);
    checked.notify_all();
  };
  std::expected<SourceIdentity, std::string> first;
  std::thread waiting([&] { first = prepare({"t", file.string(), false, std::nullopt}, {.limit = 60s, .interval = 10ms}); });
  {
    // Waiting for the file to turn up: its second check has been made.
    std::unique_lock lock(mutex);
    // The second check shows that the id is registered and the event sent. A failure here must not
    // return early, because destroying a thread that is still joinable ends the whole program.
    EXPECT_TRUE(checked.wait_for(lock, 20s, [&] { return files.checks >= 2; })) << "the first prepare is not waiting";
  }
  // The same id is refused while the first prepare holds it, and the single event expected below
  // shows that this attempt announced nothing.
  EXPECT_EQ(prepare({"t", file.string(), false, std::nullopt}), code("transfer_active"));
  ASSERT_TRUE(transfers.cancel("t"));
  // The result is written by the other thread, so it may be read only after the join.
  waiting.join();
  EXPECT_EQ(first, code("transfer_cancelled"));
  EXPECT_EQ(app.events(), std::vector<std::string>{R"(transfer://materializing "t")"});
  EXPECT_EQ(transfers.running(), 0u);
}

TEST_F(SourceSteps, FingerprintRegistersItsTransfer) {
  const auto file = tree.file("f.txt", "abc");
  const auto identity = *SourceIdentity::read(file);
  const velun_lib::transfer::FingerprintRequest request{"t", {file.string(), identity}, false, std::nullopt};
  EXPECT_EQ(velun_lib::transfer::fingerprint_upload_source(app, transfers, assistant, request), sha256_hex("abc"));
  // Nothing runs under this id now, yet the cancel is accepted and remembered. The next
  // fingerprint with the id uses it up and fails, and the one after that succeeds again.
  ASSERT_TRUE(transfers.cancel("t"));
  EXPECT_EQ(velun_lib::transfer::fingerprint_upload_source(app, transfers, assistant, request),
            code("transfer_cancelled"));
  EXPECT_EQ(velun_lib::transfer::fingerprint_upload_source(app, transfers, assistant, request), sha256_hex("abc"));

  std::filesystem::remove(file);
  // The link leads to a file with equal contents, so the digest would be the same; the request
  // still carries the identity of the removed file, and the path no longer fits it.
  std::filesystem::create_symlink(tree.file("g.txt", "abc"), file);
  EXPECT_EQ(velun_lib::transfer::fingerprint_upload_source(app, transfers, assistant, request),
            code("upload_source_changed"));
}

}  // namespace
