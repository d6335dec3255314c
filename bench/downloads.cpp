// Throughput of downloads from the local stand-in on loopback, beside plain
// libcurl fetching the same object in the same run:
//   - plain: 256 MiB through download_into (network temporary, part file,
//     publish) against a libcurl GET written to a file
//   - encrypted: a 64 MiB ciphertext (scripted as one body) downloaded and
//     decrypted through download_into
// The plain ratio is download_into / libcurl; the aim is at least 0.8.
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/test_service.hpp"
#include "download_storage/download_storage.hpp"
#include "transfer/downloads.hpp"
#include "velun_crypto/stream.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t plain_size = 256ull << 20;
constexpr std::uint64_t sealed_plain_size = 64ull << 20;
constexpr int rounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double mbps(std::uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

std::size_t to_file(char* data, std::size_t size, std::size_t count, void* fd) {
  return ::write(*static_cast<int*>(fd), data, size * count) == static_cast<ssize_t>(size * count) ? size * count : 0;
}

double plain_curl(const velun_test::TestService& service, const std::string& url, const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  CURL* curl = curl_easy_init();
  const std::string mapping = "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port());
  curl_slist* connect_to = curl_slist_append(nullptr, mapping.c_str());
  curl_blob ca{const_cast<char*>(service.ca_pem().data()), service.ca_pem().size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &to_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fd);
  const auto start = Clock::now();
  const CURLcode rc = curl_easy_perform(curl);
  ::fsync(fd);
  const double seconds = seconds_since(start);
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  ::close(fd);
  fs::remove(file);
  if (rc != CURLE_OK) std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(rc));
  return seconds;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main() {
  velun_test::TestService service;
  const fs::path root = fs::temp_directory_path() / ("velun-bench-downloads-" + std::to_string(::getpid()));
  fs::create_directories(root / "Downloads");
  auto storage = velun_lib::download_storage::DownloadStorage::open(root / "cache", root / "data");
  if (!storage) {
    std::fprintf(stderr, "storage: %s\n", storage.error().c_str());
    return 1;
  }
  velun_lib::transfer::FetchSettings settings;
  settings.network = service.network();
  settings.expected_size = plain_size;
  const std::string url = velun_test::TestService::url("/objects/bench?size=" + std::to_string(plain_size));

  double ours = 0;
  double theirs = 0;
  for (int round = 0; round < rounds; ++round) {
    theirs += plain_curl(service, url, root / "curl.bin");
    const auto start = Clock::now();
    auto published = velun_lib::transfer::download_into(settings, {"u", "f"}, nullptr, root / "Downloads", "bench", url,
                                                        "plain.bin", {}, false, **storage);
    ours += seconds_since(start);
    if (!published) {
      std::fprintf(stderr, "download: %s\n", published.error().c_str());
      return 1;
    }
    fs::remove(*published);
  }
  const double ours_mbps = mbps(plain_size * rounds, ours);
  const double curl_mbps = mbps(plain_size * rounds, theirs);
  std::printf("plain 256 MiB: download_into %.0f MB/s, libcurl GET to a file %.0f MB/s, ratio %.2f (aim >= 0.80)\n",
              ours_mbps, curl_mbps, ours_mbps / curl_mbps);

  auto key = velun_crypto::keys::FileKey::try_generate();
  std::vector<std::uint8_t> plain(sealed_plain_size, 0x5a);
  std::vector<std::uint8_t> sealed;
  velun_crypto::stream::MemorySource source(plain);
  velun_crypto::stream::VectorSink sink(sealed);
  if (!key || !velun_crypto::stream::encrypt_stream(*key, "bench", source, sink)) return 1;
  service.script(R"({"method":"GET","path":"/objects/sealed","reply":{"status":200,"bodyBase64":")" + base64(sealed) +
                 R"("}})");
  velun_lib::transfer::Decryption decryption{"bench", std::move(*key)};
  settings.expected_size = std::nullopt;
  const auto start = Clock::now();
  auto opened = velun_lib::transfer::download_into(settings, {"u", "f"}, &decryption, root / "Downloads", "bench",
                                                   velun_test::TestService::url("/objects/sealed"), "sealed.bin", {},
                                                   false, **storage);
  const double sealed_seconds = seconds_since(start);
  if (!opened) {
    std::fprintf(stderr, "encrypted download: %s\n", opened.error().c_str());
    return 1;
  }
  std::printf("encrypted 64 MiB: download_into with decryption %.0f MB/s of plaintext\n",
              mbps(sealed_plain_size, sealed_seconds));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
