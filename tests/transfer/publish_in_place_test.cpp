// How a finished download reaches its name: a plain download whose network
// temporary lies on the destination's file system is renamed into place (the
// very file the network wrote, no copy); an encrypted one goes through a
// registered part file. Either way the published file is its owner's only,
// a taken name is never replaced, and nothing else is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "download_storage/download_storage.hpp"
#include "support/temp_folder.hpp"
#include "support/test_service.hpp"
#include "transfer/downloads.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_crypto/stream_io.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

class PublishInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = velun_lib::download_storage::DownloadStorage::open(root.path() / "cache", root.path() / "data");
    ASSERT_TRUE(opened) << opened.error();
    storage = *opened;
    settings.network = service.network();
  }

  // The one network temporary while the download runs, with its inode.
  std::optional<ino_t> network_inode() const {
    std::optional<ino_t> found;
    for (const auto& entry : fs::directory_iterator(storage->downloads())) found = status_of(entry.path()).st_ino;
    return found;
  }

  std::expected<std::string, std::string> download(const std::string& object, const std::string& name,
                                                   const velun_lib::transfer::Decryption* decryption = nullptr) {
    return velun_lib::transfer::download_into(settings, {"8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e", "f"}, decryption, folder(), "t", object, name, {},
                                              false, *storage);
  }
  fs::path folder() const { return root.path() / "Downloads"; }

  // Only the published files remain: no temporary, no register entry.
  void expect_nothing_else(std::size_t published) {
    EXPECT_TRUE(fs::is_empty(storage->downloads()));
    EXPECT_TRUE(storage->journal()->entries().empty());
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder()), {})), published);
  }

  velun_test::TempFolder root;
  velun_test::TestService service;
  std::shared_ptr<velun_lib::download_storage::DownloadStorage> storage;
  velun_lib::transfer::FetchSettings settings;
};

TEST_F(PublishInPlace, APlainDownloadIsTheNetworkFileRenamedIntoPlace) {
  settings.expected_size = 200000;
  std::optional<ino_t> written;
  settings.progress = [&](std::uint64_t done, std::uint64_t) {
    if (done == 200000) written = network_inode();
  };
  const auto published = download(velun_test::TestService::url("/objects/in-place?size=200000"), "report.bin");
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(*published, (folder() / "report.bin").string());
  ASSERT_TRUE(written);
  const struct stat placed = status_of(*published);
  EXPECT_EQ(placed.st_ino, *written) << "published by rename, not copied";
  EXPECT_EQ(placed.st_mode & 07777, 0600u);
  const std::string bytes = read(*published);
  ASSERT_EQ(bytes.size(), 200000u);
  for (std::size_t i = 0; i < bytes.size(); i += 991) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), i % 251) << i;

  // The name is taken now: the next one is numbered, the first untouched.
  settings.progress = nullptr;
  const auto second = download(velun_test::TestService::url("/objects/in-place-2?size=200000"), "report.bin");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (folder() / "report (2).bin").string());
  EXPECT_EQ(status_of(*published).st_ino, placed.st_ino);
  expect_nothing_else(2);
}

TEST_F(PublishInPlace, AnEncryptedDownloadGoesThroughAPrivateRegisteredPartFile) {
  auto key = velun_crypto::keys::FileKey::try_generate();
  ASSERT_TRUE(key);
  const std::string plain(150000, 'p');
  std::vector<std::uint8_t> sealed;
  velun_crypto::stream::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  velun_crypto::stream::VectorSink sink(sealed);
  ASSERT_TRUE(velun_crypto::stream::encrypt_stream(*key, "c", source, sink));
  const fs::path served = root.path() / "sealed";
  std::ofstream(served, std::ios::binary).write(reinterpret_cast<const char*>(sealed.data()),
                                                static_cast<std::streamsize>(sealed.size()));
  velun_test::test_service_detail::request(service.control_port(), "POST", "/file-objects",
                                           R"({"name":"sealed","path":")" + served.string() + R"("})");
  const velun_lib::transfer::Decryption decryption{"c", std::move(*key)};
  settings.expected_size = sealed.size();
  const auto published =
      download(velun_test::TestService::url("/file-objects/sealed"), "secret.txt", &decryption);
  ASSERT_TRUE(published) << published.error();
  EXPECT_EQ(read(*published), plain);
  EXPECT_EQ(status_of(*published).st_mode & 07777, 0600u);
  expect_nothing_else(1);

  // The part file such a download writes is created private.
  auto part = velun_lib::download_storage::TempJournal::create(storage->journal(), folder() / ".p.velun-part", false);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(status_of(folder() / ".p.velun-part").st_mode & 07777, 0600u);
}

}  // namespace
