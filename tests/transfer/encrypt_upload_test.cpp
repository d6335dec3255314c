// Upload encryption into private temporaries, their discarding, and the
// start-up sweep, over temporary folders.
#include "transfer/encrypt_upload.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "uuid/uuid.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_crypto/wrapping.hpp"
#include "version_content/version_content.hpp"

namespace {

namespace fs = std::filesystem;
using velun_lib::transfer::EncryptedUpload;
using velun_lib::transfer::Reporter;
using velun_lib::upload_source::SourceIdentity;
using Clock = std::chrono::system_clock;

constexpr const char* kWarning = "[WARN] Pominięto wpis podczas sprzątania plików tymczasowych.\n";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path());
  return found;
}

void set_modified(const fs::path& path, Clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string temp_name() { return velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-enc"; }

class EncryptUpload : public ::testing::Test {
 protected:
  fs::path cache() const { return tree / "cache"; }
  fs::path uploads() const { return fs::canonical(*velun_lib::transfer::uploads_directory(cache())); }

  std::expected<EncryptedUpload, std::string> encrypt(const fs::path& source, std::stop_token token = {},
                                                      const velun_lib::transfer::WriteObserver& observer = {},
                                                      std::optional<SourceIdentity> identity = std::nullopt) {
    Reporter reporter(nullptr, "t1");
    reporter.identity = identity ? *identity : *SourceIdentity::read(source);
    return velun_lib::transfer::encrypt_to(cache(), source, content_id, master, std::move(token), std::move(reporter),
                                           velun_lib::version_content::discard_after_encryption, observer);
  }

  // The plaintext the ciphertext holds, through the wrapped key.
  std::string decrypt(const EncryptedUpload& done) {
    auto wrapped = velun_crypto::wrapping::WrappedKey::from_storage_string(done.wrapped_key);
    EXPECT_TRUE(wrapped);
    auto key = velun_crypto::wrapping::unwrap_file_key(*wrapped, master, content_id);
    EXPECT_TRUE(key);
    const std::string cipher = read_all(done.temp_path);
    velun_crypto::stream::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(cipher.data()), cipher.size()));
    std::vector<std::uint8_t> plain;
    velun_crypto::stream::VectorSink sink(plain);
    EXPECT_TRUE(velun_crypto::stream::decrypt_stream(*key, content_id, source, sink));
    return {plain.begin(), plain.end()};
  }

  void sweep(Clock::time_point now, const std::vector<std::string>& retained = {}) {
    velun_lib::transfer::cleanup_uploads_in(cache(), retained, now);
  }

  velun_test::TempFolder tree;
  velun_crypto::keys::MasterKey master = *velun_crypto::keys::MasterKey::try_generate();
  std::string content_id = "0b8e6a8e-7b1a-4c55-9a43-6c1d3f0e2a11";
};

TEST_F(EncryptUpload, CiphertextHasTheEncryptedSizeAndOpensWithTheWrappedKey) {
  for (const std::size_t length : {0u, 1u, 65536u, 65537u, 3u * 65536u + 5u}) {
    SCOPED_TRACE(length);
    std::string content(length, '\0');
    for (std::size_t i = 0; i < length; ++i) content[i] = static_cast<char>(i * 31 + 7);
    const auto source = tree.file("source.bin", content);
    auto done = encrypt(source);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->size, *velun_crypto::stream::encrypted_size(length));
    if (length == 0) {
      EXPECT_EQ(done->size, 44u);
    }
    EXPECT_EQ(fs::file_size(done->temp_path), done->size);
    EXPECT_EQ(fs::path(done->temp_path).parent_path(), uploads());
    const std::string name = fs::path(done->temp_path).filename();
    EXPECT_TRUE(name.ends_with(".velun-enc"));
    const std::string stem = fs::path(done->temp_path).stem();
    EXPECT_EQ(velun_lib::uuid::to_string(*velun_lib::uuid::parse(stem)), stem);
    struct stat info {};
    ASSERT_EQ(::stat(done->temp_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(done->wrapped_key.size(), 99u);
    EXPECT_TRUE(done->wrapped_key.starts_with("v1."));
    EXPECT_EQ(decrypt(*done), content);
    EXPECT_TRUE(fs::exists(source)) << "an ordinary source is left alone";
    fs::remove(done->temp_path);
  }
  struct stat folder {};
  ASSERT_EQ(::stat(uploads().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(EncryptUpload, ReplyIsTheThreeKeysInOrder) {
  const EncryptedUpload reply{"/c/uploads/x.velun-enc", 44, "v1.abc"};
  EXPECT_EQ(reply.to_json(), R"({"tempPath":"/c/uploads/x.velun-enc","size":44,"wrappedKey":"v1.abc"})");
}

TEST_F(EncryptUpload, SourceWrittenDuringEncryptionFailsAndLeavesNoTemporary) {
  const auto source = tree.file("source.bin", std::string(5 * 65536, 'a'));
  bool appended = false;
  auto done = encrypt(source, {}, [&](std::uint64_t) {
    if (appended) return;
    appended = true;
    std::ofstream(source, std::ios::binary | std::ios::app) << "more";
  });
  ASSERT_FALSE(done);
  // The length no longer matches either, but the identity check decides.
  EXPECT_EQ(done.error(), "upload_source_changed");
  EXPECT_TRUE(entries(uploads()).empty());
}

TEST_F(EncryptUpload, SourceReplacedBeforeTheCallCreatesNothing) {
  const auto source = tree.file("source.bin", "first");
  const auto identity = *SourceIdentity::read(source);
  const auto other = tree.file("other.bin", "other");
  fs::rename(other, source);
  auto done = encrypt(source, {}, {}, identity);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "upload_source_changed");
  EXPECT_FALSE(fs::exists(cache() / "uploads")) << "nothing is created before the check";
}

// A pipe put in the source's place is opened without waiting for a writer,
// and refused.
// A pipe (the open must not wait for a writer) or a folder swapped in for
// the source means the source changed.
TEST_F(EncryptUpload, PipeInTheSourcesPlaceFailsWithoutWaiting) {
  const auto source = tree.file("source.bin", "first");
  const auto identity = *SourceIdentity::read(source);
  fs::remove(source);
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  auto done = encrypt(source, {}, {}, identity);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "upload_source_changed");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(cache() / "uploads")) << "nothing is created";
  fs::remove(source);
  fs::create_directory(source);
  done = encrypt(source, {}, {}, identity);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "upload_source_changed");
}

TEST_F(EncryptUpload, AssistantSourceIsNeverOpenedByPath) {
  const auto source = tree.file("source.bin", "abc");
  auto identity = *SourceIdentity::read(source);
  identity.assistant = true;
  auto done = encrypt(source, {}, {}, identity);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "assistant_path_denied");
}

TEST_F(EncryptUpload, CancelRemovesThePartialFile) {
  const auto source = tree.file("source.bin", std::string(8 * 65536, 'c'));
  std::stop_source stop;
  std::uint64_t seen = 0;
  auto done = encrypt(source, stop.get_token(), [&](std::uint64_t written) {
    seen = written;
    stop.request_stop();
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "transfer_cancelled");
  EXPECT_GT(seen, 0u) << "the file existed and had bytes when cancelled";
  EXPECT_TRUE(entries(uploads()).empty());
}

TEST_F(EncryptUpload, StagedPreviousVersionIsRemovedOnceEncrypted) {
  const auto staging = *velun_lib::version_content::directory(cache());
  const fs::path staged = staging / (velun_lib::uuid::to_string(velun_lib::uuid::random_v4()) + ".velun-version");
  std::ofstream(staged, std::ios::binary) << "old version";
  auto done = encrypt(staged);
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(decrypt(*done), "old version");
}

TEST_F(EncryptUpload, DiscardRemovesOnlyTemporariesDirectlyInTheFolder) {
  const fs::path folder = uploads();
  const std::string id = velun_lib::uuid::to_string(velun_lib::uuid::random_v4());
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string bare = id;
  std::erase(bare, '-');
  const auto outside = tree.file("elsewhere/" + id + ".velun-enc", "x");
  fs::create_directory(folder / (temp_name()));
  const std::string link_name = temp_name();
  const auto target = tree.file("target.txt", "kept");
  fs::create_symlink(target, folder / link_name);
  std::ofstream(folder / (id + ".tmp")) << "x";
  std::ofstream(folder / "not-a-uuid.velun-enc") << "x";

  struct Case {
    fs::path path;
    std::string expected;  // "" for success
    bool removed;
  };
  const std::vector<Case> cases = {
      {folder / (id + ".velun-enc"), "", true},
      {folder / (upper + ".velun-enc"), "", true},
      {folder / (bare + ".velun-enc"), "", true},
      {folder / (temp_name()), "", false},  // already gone
      {folder / (id + ".tmp"), "temp_path_invalid", false},
      {folder / "not-a-uuid.velun-enc", "temp_path_invalid", false},
      {outside, "temp_path_invalid", false},
      {folder / "sub" / (id + ".velun-enc"), "temp_path_invalid", false},
      {folder / ".." / "uploads" / (id + ".velun-enc"), "temp_path_invalid", false},
      {fs::path(id + ".velun-enc"), "temp_path_invalid", false},
      {folder / link_name, "temp_path_invalid", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.removed) std::ofstream(c.path) << "x";
    const bool before = fs::exists(fs::symlink_status(c.path));
    auto result = velun_lib::transfer::discard_in(cache(), c.path);
    EXPECT_EQ(result ? std::string() : result.error(), c.expected);
    if (c.removed) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(c.path)));
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), before) << "nothing is removed";
    }
  }
  // A folder with a temporary's name is refused and stays.
  for (const auto& entry : entries(folder)) {
    if (fs::is_directory(fs::symlink_status(entry))) {
      auto result = velun_lib::transfer::discard_in(cache(), entry);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "temp_path_invalid");
      EXPECT_TRUE(fs::is_directory(entry));
    }
  }
  EXPECT_EQ(read_all(target), "kept");
  EXPECT_TRUE(fs::is_symlink(folder / link_name));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(EncryptUpload, SweepRemovesOnlyTemporariesOlderThanADay) {
  const fs::path folder = uploads();
  const auto now = Clock::now();
  struct Case {
    std::string name;
    Clock::time_point modified;
    bool kept;
  };
  const std::vector<Case> cases = {
      {temp_name(), now - std::chrono::seconds(86'400), true},
      {temp_name(), now - std::chrono::seconds(86'401), false},
      {temp_name(), now - std::chrono::days(7), false},
      {temp_name(), now - std::chrono::hours(1), true},
      {temp_name(), now + std::chrono::seconds(5), true},
      {temp_name(), now + std::chrono::days(365), true},
      {"notes.txt", now - std::chrono::days(7), true},
  };
  for (const auto& c : cases) {
    std::ofstream(folder / c.name) << "x";
    set_modified(folder / c.name, c.modified);
  }
  testing::internal::CaptureStderr();
  sweep(now);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder / c.name), c.kept) << c.name;
}

TEST_F(EncryptUpload, RetainedPathsAreSparedAndTheRestSwept) {
  const fs::path folder = uploads();
  const auto named = folder / temp_name();
  const auto other = folder / temp_name();
  for (const auto& path : {named, other}) {
    std::ofstream(path) << "x";
    set_modified(path, Clock::now() - std::chrono::days(7));
  }
  sweep(Clock::now(), {(folder / temp_name()).string(), named.string(), "/elsewhere/source.txt"});
  EXPECT_TRUE(fs::exists(named));
  EXPECT_FALSE(fs::exists(other));
  sweep(Clock::now());
  EXPECT_FALSE(fs::exists(named));
}

TEST_F(EncryptUpload, SweepWarnsAboutForeignFormsAndNeverFollowsLinks) {
  const fs::path folder = uploads();
  const auto week_ago = Clock::now() - std::chrono::days(7);
  std::string upper = temp_name();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(upper.size() - 10, 10, ".velun-enc");
  std::ofstream(folder / upper) << "x";
  set_modified(folder / upper, week_ago);
  const auto target = tree.file("target.velun-enc", "kept");
  set_modified(target, week_ago);
  const std::string link_name = temp_name();
  fs::create_symlink(target, folder / link_name);
  set_modified(folder / link_name, week_ago);

  testing::internal::CaptureStderr();
  sweep(Clock::now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kWarning) + kWarning);
  EXPECT_TRUE(fs::exists(folder / upper));
  EXPECT_TRUE(fs::is_symlink(folder / link_name));
  EXPECT_EQ(read_all(target), "kept");
}

TEST_F(EncryptUpload, SweepOfAFolderThatIsALinkTouchesNothing) {
  const auto elsewhere = tree.folder("elsewhere");
  const auto stale = elsewhere / temp_name();
  std::ofstream(stale) << "x";
  set_modified(stale, Clock::now() - std::chrono::days(7));
  fs::create_directories(cache());
  fs::create_directory_symlink(elsewhere, cache() / "uploads");
  testing::internal::CaptureStderr();
  sweep(Clock::now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
  EXPECT_TRUE(fs::exists(stale));
  // Nor is a missing folder a problem.
  fs::remove(cache() / "uploads");
  testing::internal::CaptureStderr();
  sweep(Clock::now());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The sweep runs beside encryptions that start after it: their temporaries
// are younger than a day whenever the sweep looks at them, also when the
// sweep took its time before the file existed.
TEST_F(EncryptUpload, TemporaryMadeAfterStartIsNeverSwept) {
  const auto sweep_started = Clock::now() - std::chrono::milliseconds(1);
  const auto source = tree.file("source.bin", std::string(70'000, 's'));
  auto done = encrypt(source);
  ASSERT_TRUE(done) << done.error();
  sweep(sweep_started);
  EXPECT_TRUE(fs::exists(done->temp_path));
  sweep(Clock::now());
  EXPECT_TRUE(fs::exists(done->temp_path));
  velun_lib::transfer::cleanup_uploads_in(cache(), {}, Clock::now() + std::chrono::hours(23));
  EXPECT_TRUE(fs::exists(done->temp_path));
  EXPECT_EQ(decrypt(*done), std::string(70'000, 's'));
}

}  // namespace
