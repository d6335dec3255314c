// The order of a publication's durable steps, read from the system calls a
// download makes (strace): the new name is synced into the destination
// folder before the register forgets the part file, so that after a power
// cut the file is either published or still registered under its part
// name; and a plain download renamed into place is synced there before the
// step answers. The downloads run in a child process of this program, under
// strace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download_storage/download_storage.hpp"
#include "support/temp_folder.hpp"
#include "support/test_service.hpp"
#include "transfer/downloads.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_crypto/stream_io.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* child_folder = "VELUN_PUBLISH_ORDER_FOLDER";

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The index of the first line at or after from holding every part; -1 when
// none. (A call another thread interrupts is logged where it starts.)
long find(const std::vector<std::string>& lines, std::size_t from, const std::vector<std::string>& parts) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    bool all = true;
    for (const auto& part : parts) all = all && lines[i].find(part) != std::string::npos;
    if (all) return static_cast<long>(i);
  }
  return -1;
}

// The child's work: one encrypted download (through a registered part file)
// and one plain download (renamed into place) into <folder>/Downloads.
TEST(PublishOrder, DISABLED_Downloads) {
  const char* given = std::getenv(child_folder);
  ASSERT_NE(given, nullptr);
  const fs::path folder = given;
  velun_test::TestService service;
  auto storage = velun_lib::download_storage::DownloadStorage::open(folder / "cache", folder / "data");
  ASSERT_TRUE(storage) << storage.error();
  velun_lib::transfer::FetchSettings settings;
  settings.network = service.network();

  auto key = velun_crypto::keys::FileKey::try_generate();
  ASSERT_TRUE(key);
  const std::string plain(70000, 's');
  std::vector<std::uint8_t> sealed;
  velun_crypto::stream::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  velun_crypto::stream::VectorSink sink(sealed);
  ASSERT_TRUE(velun_crypto::stream::encrypt_stream(*key, "c", source, sink));
  std::ofstream(folder / "sealed", std::ios::binary)
      .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
  velun_test::test_service_detail::request(service.control_port(), "POST", "/file-objects",
                                           R"({"name":"sealed","path":")" + (folder / "sealed").string() + R"("})");
  const velun_lib::transfer::Decryption decryption{"c", std::move(*key)};
  settings.expected_size = sealed.size();
  const auto secret = velun_lib::transfer::download_into(settings, {"8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e", "f"}, &decryption, folder / "Downloads", "t",
                                                         velun_test::TestService::url("/file-objects/sealed"),
                                                         "secret.txt", {}, false, **storage);
  ASSERT_TRUE(secret) << secret.error();
  settings.expected_size = 50000;
  const auto report = velun_lib::transfer::download_into(settings, {"8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e", "f"}, nullptr, folder / "Downloads", "t",
                                                         velun_test::TestService::url("/objects/order?size=50000"),
                                                         "report.bin", {}, false, **storage);
  ASSERT_TRUE(report) << report.error();
}

TEST(PublishOrder, TheNewNameIsSyncedBeforeTheRegisterForgetsThePart) {
  ASSERT_EQ(std::system("command -v strace > /dev/null"), 0) << "strace is needed (scripts/install-deps installs it)";
  velun_test::TempFolder root;
  const fs::path log = root.path() / "calls.log";
  const fs::path downloads = root.path() / "Downloads";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(child_folder, root.path().c_str(), 1);
    execlp("strace", "strace", "-f", "-qq", "-y", "-e", "trace=fsync,rename,renameat,renameat2", "-o", log.c_str(),
           self.c_str(), "--gtest_also_run_disabled_tests", "--gtest_filter=PublishOrder.DISABLED_Downloads",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's downloads failed";
  const auto calls = lines_of(log);
  const std::string folder_fd = "<" + downloads.string() + ">";

  // Encrypted: part file renamed exclusively, folder synced, then the
  // register saved without the entry (its last save).
  const long published = find(calls, 0, {"rename", ".velun-part", "secret.txt"});
  ASSERT_GE(published, 0) << "no publishing rename of the part file";
  const long synced = find(calls, static_cast<std::size_t>(published), {"fsync(", folder_fd});
  ASSERT_GE(synced, 0) << "the destination folder was not synced after publishing";
  const long forgotten = find(calls, static_cast<std::size_t>(published), {"rename", "download-temps.json.next"});
  ASSERT_GE(forgotten, 0) << "the register did not forget the part";
  EXPECT_LT(synced, forgotten) << "the register forgot the part before the new name was synced";

  // Plain: the network file renamed into place, then the folder synced.
  const long placed = find(calls, static_cast<std::size_t>(forgotten), {"rename", ".network", "report.bin"});
  ASSERT_GE(placed, 0) << "the plain download was not renamed into place";
  EXPECT_GE(find(calls, static_cast<std::size_t>(placed), {"fsync(", folder_fd}), 0)
      << "the destination folder was not synced after the plain download";
}

}  // namespace
