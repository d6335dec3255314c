// Upload throughput to the local stand-in on loopback: put() of a 256 MiB
// file beside plain libcurl sending the same file to the same presigned URL.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "../tests/support/test_service.hpp"
#include "transfer/uploads.hpp"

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
  r.client.test_ca_pem = service.ca_pem();
  r.client.proxy = "";
  const auto start = std::chrono::steady_clock::now();
  auto result = velun_lib::transfer::put(r);
  const double took = seconds_since(start);
  if (!result) std::fprintf(stderr, "put failed: %s\n", result.error().to_json().c_str());
  return took;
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
  return 0;
}
