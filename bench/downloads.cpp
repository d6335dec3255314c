// Throughput of downloads from the local stand-in on loopback, beside plain
// libcurl fetching the same object in the same run. The stand-in serves the
// objects from files (its file-objects family), so neither side waits for
// bytes being generated.
//   - plain: 256 MiB through download_into (network temporary, then linked
//     into place on the same file system) against a libcurl GET written to a
//     file on that file system and synced. Aim: ratio >= 0.9.
//   - encrypted: the ciphertext of 64 MiB through download_into (network
//     temporary, decryption into the part file, publishing) against a libcurl
//     GET of the same ciphertext to a file plus the stream decryption of that
//     file into another, both synced. Aim: ratio >= 0.8.
// A ratio is the baseline's time over ours; rounds alternate the two sides.
#include <curl/curl.h>
#include <fcntl.h>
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
#include "velun_crypto/stream_io.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t plain_size = 256ull << 20;
constexpr std::uint64_t sealed_plain_size = 64ull << 20;
constexpr int rounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double mbps(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

std::size_t to_file(char* data, std::size_t size, std::size_t count, void* fd) {
  return ::write(*static_cast<int*>(fd), data, size * count) == static_cast<ssize_t>(size * count) ? size * count : 0;
}

// A libcurl GET of url into file, synced; false on failure.
bool curl_to_file(const velun_test::TestService& service, const std::string& url, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  CURL* curl = curl_easy_init();
  const std::string mapping = "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port());
  curl_slist* connect_to = curl_slist_append(nullptr, mapping.c_str());
  curl_blob ca{const_cast<char*>(service.ca_pem().data()), service.ca_pem().size(), CURL_BLOB_NOCOPY};
  int target = fd;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &to_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  const CURLcode rc = curl_easy_perform(curl);
  const bool synced = ::fsync(fd) == 0;
  curl_slist_free_all(connect_to);
  curl_easy_cleanup(curl);
  ::close(fd);
  if (rc != CURLE_OK) std::fprintf(stderr, "libcurl: %s\n", curl_easy_strerror(rc));
  return rc == CURLE_OK && synced;
}

// Decrypts the file at from into a new file at to, synced.
bool decrypt_file(const velun_lib::transfer::Decryption& decryption, const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  velun_crypto::stream::FdSource source(in);
  velun_crypto::stream::FdSink sink(out);
  const bool opened = velun_crypto::stream::decrypt_stream(decryption.key, decryption.content_id, source, sink).has_value();
  const bool synced = ::fsync(out) == 0;
  ::close(in);
  ::close(out);
  return opened && synced;
}

// Writes bytes to path.
bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

void serve_file(velun_test::TestService& service, const std::string& name, const fs::path& path) {
  velun_test::test_service_detail::request(service.control_port(), "POST", "/file-objects",
                                           R"({"name":")" + name + R"(","path":")" + path.string() + R"("})");
}

struct Figures {
  double ours = 0;
  double baseline = 0;
};

}  // namespace

int main() {
  velun_test::TestService service;
  const fs::path root = fs::temp_directory_path() / ("velun-bench-downloads-" + std::to_string(::getpid()));
  fs::create_directories(root / "Downloads");
  fs::create_directories(root / "served");
  auto storage = velun_lib::download_storage::DownloadStorage::open(root / "cache", root / "data");
  if (!storage) {
    std::fprintf(stderr, "storage: %s\n", storage.error().c_str());
    return 1;
  }

  // The objects, served from files.
  std::vector<std::uint8_t> plain(plain_size);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  auto key = velun_crypto::keys::FileKey::try_generate();
  std::vector<std::uint8_t> sealed;
  velun_crypto::stream::MemorySource source(std::span(plain.data(), sealed_plain_size));
  velun_crypto::stream::VectorSink sink(sealed);
  if (!key || !velun_crypto::stream::encrypt_stream(*key, "bench", source, sink) ||
      !write_file(root / "served/plain", plain) || !write_file(root / "served/sealed", sealed)) {
    std::fprintf(stderr, "could not prepare the objects\n");
    return 1;
  }
  plain = {};
  serve_file(service, "plain", root / "served/plain");
  serve_file(service, "sealed", root / "served/sealed");
  const velun_lib::transfer::Decryption decryption{"bench", std::move(*key)};

  velun_lib::transfer::FetchSettings settings;
  settings.network = service.network();
  const auto download = [&](const std::string& object, const velun_lib::transfer::Decryption* decrypting,
                            std::uint64_t size) -> bool {
    settings.expected_size = size;
    auto published = velun_lib::transfer::download_into(settings, {"8e0c2d7a-1b3f-4c55-9d2e-3f4a5b6c7d8e", "f"}, decrypting, root / "Downloads", "bench",
                                                        velun_test::TestService::url("/file-objects/" + object),
                                                        object + ".bin", {}, false, **storage);
    if (!published) {
      std::fprintf(stderr, "download of %s: %s\n", object.c_str(), published.error().c_str());
      return false;
    }
    fs::remove(*published);
    return true;
  };

  Figures plain_figures;
  Figures sealed_figures;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (!curl_to_file(service, velun_test::TestService::url("/file-objects/plain"), root / "curl.bin")) return 1;
    plain_figures.baseline += seconds_since(start);
    fs::remove(root / "curl.bin");
    start = Clock::now();
    if (!download("plain", nullptr, plain_size)) return 1;
    plain_figures.ours += seconds_since(start);

    start = Clock::now();
    if (!curl_to_file(service, velun_test::TestService::url("/file-objects/sealed"), root / "curl.sealed") ||
        !decrypt_file(decryption, root / "curl.sealed", root / "curl.opened"))
      return 1;
    sealed_figures.baseline += seconds_since(start);
    fs::remove(root / "curl.sealed");
    fs::remove(root / "curl.opened");
    start = Clock::now();
    if (!download("sealed", &decryption, sealed.size())) return 1;
    sealed_figures.ours += seconds_since(start);
  }
  const std::uint64_t plain_bytes = plain_size * rounds;
  const std::uint64_t sealed_bytes = sealed_plain_size * rounds;
  std::printf("plain 256 MiB: download_into %.0f MB/s, libcurl GET to a file %.0f MB/s: ratio %.2f (aim >= 0.90)\n",
              mbps(plain_bytes, plain_figures.ours), mbps(plain_bytes, plain_figures.baseline),
              plain_figures.baseline / plain_figures.ours);
  std::printf(
      "encrypted 64 MiB: download_into %.0f MB/s, libcurl GET plus stream decryption %.0f MB/s of plaintext: "
      "ratio %.2f (aim >= 0.80)\n",
      mbps(sealed_bytes, sealed_figures.ours), mbps(sealed_bytes, sealed_figures.baseline),
      sealed_figures.baseline / sealed_figures.ours);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
