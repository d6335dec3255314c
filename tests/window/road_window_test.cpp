// The road of one upload and of one download through the real native
// commands, in the real window: the page's API client and the transfer,
// journal and key commands against the local service, the master key in a
// real Secret Service. A plain file goes up as one body, an encrypted one of
// 101 MiB in 8 MiB parts; what lands in Downloads equals the originals.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "keyring_desktop.hpp"
#include "support/test_service.hpp"

namespace window_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* user = "8d3f2b6a-41c7-4e95-b0a8-6c1d9e2f7a34";
constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t part_size = 8 * mib;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A request to the local service's control port; its JSON answer.
json control(const velun_test::TestService& service, const std::string& method, const std::string& path,
             const json& body = nullptr) {
  CURL* easy = curl_easy_init();
  std::string reply;
  const std::string url = "http://127.0.0.1:" + std::to_string(service.control_port()) + path;
  const std::string text = body.is_null() ? "" : body.dump();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  EXPECT_TRUE(result == CURLE_OK && status == 200) << method << " " << path << ": " << reply;
  return json::parse(reply, nullptr, false);
}

// size bytes of a fixed-seed generator: content no pattern can stand in for.
void write_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(mib / sizeof(std::uint64_t));
  for (std::uint64_t left = size; left > 0;) {
    for (auto& word : block) word = random();
    const auto n = std::min<std::uint64_t>(left, mib);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

std::string sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(mib);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return text;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> x(mib);
  std::vector<char> y(mib);
  for (;;) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount()) return false;
    if (!std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
    if (left.gcount() == 0) return true;
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RoadWindow, OneUploadAndOneDownloadOfAPlainAndAnEncryptedFile) {
  const auto started = std::chrono::steady_clock::now();
  velun_test::TestService service;
  const json seeded = control(service, "POST", "/reset",
                              {{"accounts", {{{"id", user},
                                              {"email", "road@velun.test"},
                                              {"token", "tok"},
                                              {"tree", {{{"folder", "Docs"}},
                                                        {{"folder", "Private"}, {"privacyLevel", "private"}}}}}}}});
  const json& ids = seeded["accounts"][0]["ids"];
  control(service, "POST", "/settings", {{"partSize", part_size}});
  const fs::path ca = fs::temp_directory_path() / ("velun-road-ca-" + std::to_string(getpid()) + ".pem");
  std::ofstream(ca) << service.ca_pem();

  const std::string harness = VELUN_HARNESS_DIR;
  KeyringDesktop computer({"--asset-dir", harness, "--index", harness + "/harness.html", "--service-connect-to",
                           "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()), "--service-ca",
                           ca.string()});
  // The desktop's Downloads folder, read when the first download asks for it.
  const fs::path downloads = computer.desktop.root() / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(computer.desktop.root() / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string()
                                                                    << "\"\n";
  const fs::path files = computer.desktop.root() / "files";
  const fs::path plain = files / "Report.txt";
  const fs::path sealed = files / "Archive.bin";
  const fs::path next_version = files / "Report v2.txt";
  write_file(plain, 3 * mib + 17, 1);
  write_file(sealed, 101 * mib, 2);
  write_file(next_version, 1000, 3);

  const json input = {{"userId", user},
                      {"docsId", ids["Docs"]},
                      {"privateId", ids["Private"]},
                      {"plain", {{"path", plain.string()}, {"name", "Report.txt"}}},
                      {"sealed", {{"path", sealed.string()}, {"name", "Archive.bin"}}},
                      {"nextVersion", {{"path", next_version.string()}}}};
  const std::string script = read_text(fs::path(VELUN_SOURCE_DIR) / "tests/window/road_window_test.js");
  ASSERT_FALSE(script.empty());
  const json seen = computer.app->eval(page_waits + "const input = " + input.dump() + ";\n" + script, std::chrono::minutes(4));
  fs::remove(ca);
  ASSERT_TRUE(seen.is_object() && !seen.contains("failedAt")) << seen.dump() << "\n" << computer.app->stderr_text();

  // Up: one body for the plain file, parts for the encrypted one.
  const std::string plain_sha256 = sha256_of(plain);
  EXPECT_EQ(seen["plain"]["sha256"], plain_sha256);
  EXPECT_EQ(seen["plain"]["method"], "single");
  EXPECT_EQ(seen["plain"]["file"]["encrypted"], false);
  const json& sealed_file = seen["sealed"]["file"];
  EXPECT_EQ(seen["sealed"]["method"], "multipart");
  EXPECT_EQ(sealed_file["encrypted"], true);
  EXPECT_EQ(sealed_file["privacyLevel"], "private");
  const std::uint64_t ciphertext_size = sealed_file.value("size", std::uint64_t{0});
  EXPECT_GT(ciphertext_size, 101 * mib);
  EXPECT_EQ(seen["sealed"]["partCount"], (ciphertext_size + part_size - 1) / part_size);
  // Storage holds ciphertext, not the file.
  const json state = control(service, "GET", "/state");
  bool stored = false;
  for (const auto& object : state["objects"]) {
    if (object.value("key", "").find(sealed_file.value("currentVersionId", "")) == std::string::npos) continue;
    stored = true;
    EXPECT_EQ(object["size"], ciphertext_size);
    EXPECT_NE(object["sha256"], sha256_of(sealed));
  }
  EXPECT_TRUE(stored) << state["objects"].dump();
  // Nothing of either upload is left behind: no journal record, no ciphertext.
  EXPECT_EQ(seen["journal"], json::array());
  EXPECT_FALSE(fs::exists(seen["sealed"].value("ciphertext", "")));

  // Down: both files in Downloads, byte for byte.
  for (const auto& [name, original] : {std::pair{"plain", plain}, std::pair{"sealed", sealed}}) {
    const fs::path landed = seen["downloads"].value(name, "");
    EXPECT_EQ(landed.parent_path(), downloads) << name;
    EXPECT_EQ(landed.filename(), original.filename()) << name;
    EXPECT_TRUE(same_bytes(landed, original)) << name << ": " << landed;
  }

  // The first version of the plain file, staged again, is the uploaded one.
  EXPECT_EQ(seen["versions"], json::parse(R"([{"number": 2, "sha256": ")" + sha256_of(next_version) +
                                          R"("}, {"number": 1, "sha256": ")" + plain_sha256 + R"("}])"));
  EXPECT_EQ(seen["staged"]["sha256"], plain_sha256);
  EXPECT_FALSE(fs::exists(seen["staged"].value("path", "")));

  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  RecordProperty("seconds", static_cast<int>(took.count()));
}

}  // namespace
}  // namespace window_test
