// Upload throughput to the local stand-in on loopback: put() of a 256 MiB
// file beside plain libcurl sending the same file to the same presigned URL.
// Then encrypt_to() of a 1 GiB file into an upload temporary beside the
// stream encryption alone writing the same file (no identity checks, no
// progress), without and with the final fsync.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "../tests/support/test_service.hpp"
#include "transfer/encrypt_upload.hpp"
#include "transfer/uploads.hpp"
#include "version_content/version_content.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_platform/files.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t size = 256ull << 20;

size_t collect(char* data, size_t n, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, n * count);
  return n * count;
}
size_t drop(char*, size_t n, size_t count, void*) { return n * count; }

std::string presign(velun_test::TestService& service, const std::string& key) {
  const std::string body = nlohmann::json{{"key", key}}.dump();
  const std::string url = "https://127.0.0.1:" + std::to_string(service.https_port()) + "/storage/presign";
  std::string reply;
  CURL* e = curl_easy_init();
  curl_blob blob{const_cast<char*>(service.ca_pem().data()), service.ca_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
  curl_easy_perform(e);
  curl_easy_cleanup(e);
  return nlohmann::json::parse(reply)["url"].get<std::string>();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double plain_put(velun_test::TestService& service, const fs::path& path, const std::string& url) {
  FILE* in = std::fopen(path.c_str(), "rb");
  CURL* e = curl_easy_init();
  curl_blob blob{const_cast<char*>(service.ca_pem().data()), service.ca_pem().size(), CURL_BLOB_COPY};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READDATA, in);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, drop);
  const auto start = std::chrono::steady_clock::now();
  const CURLcode result = curl_easy_perform(e);
  const double took = seconds_since(start);
  curl_easy_cleanup(e);
  std::fclose(in);
  if (result != CURLE_OK) std::fprintf(stderr, "plain PUT failed: %s\n", curl_easy_strerror(result));
  return took;
}

double our_put(velun_test::TestService& service, const fs::path& path, const std::string& url) {
  velun_lib::transfer::PutRequest r;
  r.path = path;
  r.identity = *velun_lib::upload_source::SourceIdentity::read(path);
  r.expected_size = size;
  r.length = size;
  r.target.url = url;
  r.client.network = service.network();
  const auto start = std::chrono::steady_clock::now();
  auto result = velun_lib::transfer::put(r);
  const double took = seconds_since(start);
  if (!result) std::fprintf(stderr, "put failed: %s\n", result.error().to_json().c_str());
  return took;
}

constexpr std::uint64_t encrypt_size = 1ull << 30;
constexpr const char* content_id = "0b8e6a8e-7b1a-4c55-9a43-6c1d3f0e2a11";

void write_source(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (std::uint64_t i = 0; i < bytes / block.size(); ++i) out << block;
}

double stream_alone(const fs::path& source, const fs::path& out, const velun_crypto::keys::FileKey& key, bool sync) {
  namespace files = velun_platform::files;
  const auto in = files::open_file(source);
  const auto sink_fd =
      files::open_file(out, {.access = files::Access::write, .create = files::Create::if_missing, .truncate = true});
  if (!in || !sink_fd) {
    std::fprintf(stderr, "cannot open the stream's files\n");
    return 0;
  }
  velun_crypto::stream::FdSource input(in->get());
  velun_crypto::stream::FdSink sink(sink_fd->get());
  const auto start = std::chrono::steady_clock::now();
  const auto written = velun_crypto::stream::encrypt_stream(key, content_id, input, sink);
  if (sync) (void)files::sync(*sink_fd);
  const double took = seconds_since(start);
  if (!written) std::fprintf(stderr, "stream encryption failed\n");
  fs::remove(out);
  return took;
}

double our_encrypt(const fs::path& cache, const fs::path& source, const velun_crypto::keys::MasterKey& master) {
  velun_lib::transfer::Reporter reporter(nullptr, "bench");
  reporter.identity = *velun_lib::upload_source::SourceIdentity::read(source);
  const auto start = std::chrono::steady_clock::now();
  auto done = velun_lib::transfer::encrypt_to(cache, source, content_id, master, {}, std::move(reporter),
                                              velun_lib::version_content::discard_after_encryption);
  const double took = seconds_since(start);
  if (!done) {
    std::fprintf(stderr, "encrypt_to failed: %s\n", done.error().c_str());
  } else {
    fs::remove(done->temp_path);
  }
  return took;
}

void encryption_figures() {
  const fs::path dir = fs::temp_directory_path() / ("velun-bench-encrypt-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "source.bin";
  write_source(source, encrypt_size);
  const auto master = *velun_crypto::keys::MasterKey::try_generate();
  const auto key = *velun_crypto::keys::FileKey::try_generate();
  double ours = 1e9, alone = 1e9, synced = 1e9;
  for (int round = 0; round < 3; ++round) {
    alone = std::min(alone, stream_alone(source, dir / "alone.bin", key, false));
    synced = std::min(synced, stream_alone(source, dir / "synced.bin", key, true));
    ours = std::min(ours, our_encrypt(dir / "cache", source, master));
  }
  fs::remove_all(dir);
  const double gb = static_cast<double>(encrypt_size) / 1e9;
  std::printf("encrypt_for_upload 1 GiB file to file: %.2f GB/s (%.2f s); stream encryption alone: %.2f GB/s (%.2f s), "
              "ratio %.2f; with the same fsync: %.2f GB/s (%.2f s), ratio %.2f\n",
              gb / ours, ours, gb / alone, alone, alone / ours, gb / synced, synced, synced / ours);
}

}  // namespace

int main() {
  velun_test::TestService service;
  const fs::path path = fs::temp_directory_path() / ("velun-bench-upload-" + std::to_string(getpid()));
  {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t i = 0; i < size / block.size(); ++i) out << block;
  }
  double ours = 1e9, plain = 1e9;
  for (int round = 0; round < 3; ++round) {
    plain = std::min(plain, plain_put(service, path, presign(service, "plain")));
    ours = std::min(ours, our_put(service, path, presign(service, "ours")));
  }
  fs::remove(path);
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("upload_single 256 MiB: %.0f MB/s; plain libcurl PUT: %.0f MB/s; ratio %.2f (target >= 0.8)\n",
              mib * 1.048576 / ours, mib * 1.048576 / plain, plain / ours);
  encryption_figures();
  return 0;
}
