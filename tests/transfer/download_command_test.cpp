// download_file through the command handler: from the local stand-in of
// object storage into the user's Downloads folder, plain and encrypted.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "assistant/assistant.hpp"
#include "assistant/content/content.hpp"
#include "crypto/crypto.hpp"
#include "download_storage/download_storage.hpp"
#include "file_drag/file_drag.hpp"
#include "support/fake_app.hpp"
#include "support/memory_store.hpp"
#include "support/test_service.hpp"
#include "transfer/transfer.hpp"
#include "transfer/downloads.hpp"
#include "transfer/registry.hpp"
#include "velun_crypto/keys.hpp"
#include "velun_crypto/stream.hpp"
#include "velun_crypto/stream_io.hpp"
#include "velun_crypto/wrapping.hpp"
#include "support/command_call.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* user = "3a7c1e9b-5d2f-4b8a-9c6e-0f1e2d3c4b5a";
constexpr const char* content_id = "7e5d4c3b-2a19-4807-b6a5-948372615040";

// The Downloads folder is $HOME/Downloads here: HOME and the XDG folders
// point into a scratch folder before anything asks for them.
class DownloadFileCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "velun-download-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    setenv("HOME", (scratch / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    fs::create_directories(scratch / "home");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }

  void SetUp() override {
    auto storage = velun_lib::download_storage::DownloadStorage::open(scratch / "cache", scratch / "data");
    ASSERT_TRUE(storage) << storage.error();
    app.states().manage(*storage);
    app.states().manage(std::make_shared<velun_lib::transfer::Transfers>());
    app.states().manage(std::make_shared<velun_lib::file_drag::Refreshes>());
    app.states().manage(assistant);
    app.states().manage(std::make_shared<velun_lib::crypto::KeyManager>(std::unique_ptr<velun_platform::SecretStore>(store)));
    app.states().manage(std::make_shared<velun_platform::http::TestNetwork>(service.network()));
    app.cache = scratch / "cache";
  }

  velun_shell::ReplyValue download(const json& args) {
    return velun_test::call_command(app, "download_file", args.dump());
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static inline fs::path scratch;
  velun_test::TestService service;
  velun_test::MemoryStore* store = new velun_test::MemoryStore();
  velun_test::FakeApp app;
  std::shared_ptr<velun_lib::assistant::Assistant> assistant =
      std::make_shared<velun_lib::assistant::Assistant>(velun_lib::assistant::content::SharedPolicies::shared());
};

// An assistant's download goes into a granted folder it names, never into a
// package, a software project or a folder below it given by names.
TEST_F(DownloadFileCommand, AnAssistantDownloadLandsOnlyInAGrantedPlainFolder) {
  const fs::path granted = scratch / "home/Granted";
  fs::create_directories(granted / "proj/.git");
  fs::create_directories(granted / "Set.bundle");
  {
    velun_lib::assistant::Session session;
    session.instance = "i";
    session.store.roots = {fs::canonical(granted)};
    **assistant->session()->lock() = std::move(session);
  }
  ASSERT_TRUE(assistant->set_activity(true, "run"));
  const auto args = [&](const std::string& id, const fs::path& folder) {
    return json{{"transferId", id},
                {"url", "https://api.velun.app/objects/a.bin?size=1000"},
                {"destination", {{"protection", {{"userId", user}, {"fileId", "f1"}}},
                                 {"fileName", "a.bin"},
                                 {"expectedSize", 1000}}},
                {"assistantDirectory", folder.native()},
                {"activityId", "run"}};
  };
  const auto done = download(args("t-granted", granted));
  ASSERT_EQ(done.kind, velun_shell::ReplyValue::Kind::Json) << done.json;
  EXPECT_EQ(fs::path(json::parse(done.json).get<std::string>()), fs::canonical(granted) / "a.bin");
  EXPECT_EQ(read(granted / "a.bin").size(), 1000u);
  // The same name again: the first free numbered name, no temporary left.
  const auto again = download(args("t-again", granted));
  ASSERT_EQ(again.kind, velun_shell::ReplyValue::Kind::Json) << again.json;
  EXPECT_EQ(fs::path(json::parse(again.json).get<std::string>()), fs::canonical(granted) / "a (2).bin");
  for (const auto& entry : fs::directory_iterator(granted))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".velun-part")) << entry.path();

  json below = args("t-below", granted);
  below["destination"]["relativeDirectory"] = {"proj"};
  const struct {
    json args;
    std::string code;
  } refused[] = {
      {args("t-project", granted / "proj"), "assistant_project_opaque"},
      {args("t-bundle", granted / "Set.bundle"), "assistant_path_denied"},
      {args("t-outside", scratch / "home"), "assistant_path_denied"},
      {below, "assistant_path_denied"},
  };
  for (const auto& c : refused) {
    const auto reply = download(c.args);
    ASSERT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Error) << c.args.dump();
    EXPECT_NE(reply.json.find(c.code), std::string::npos) << reply.json;
  }
  EXPECT_FALSE(fs::exists(granted / "proj/a.bin"));

  ASSERT_TRUE(assistant->cancel("run"));
  const auto stopped = download(args("t-stopped", granted));
  ASSERT_EQ(stopped.kind, velun_shell::ReplyValue::Kind::Error);
  EXPECT_NE(stopped.json.find("assistant_stopped"), std::string::npos) << stopped.json;
}

TEST_F(DownloadFileCommand, PlainObjectArrivesUnderItsNameWithoutOverwriting) {
  const json args = {{"transferId", "t-plain"},
                     {"url", "https://api.velun.app/objects/report.bin?size=100000"},
                     {"destination", {{"protection", {{"userId", user}, {"fileId", "f1"}}},
                                      {"fileName", "report.bin"},
                                      {"expectedSize", 100000}}}};
  const auto first = download(args);
  ASSERT_EQ(first.kind, velun_shell::ReplyValue::Kind::Json) << first.json;
  const fs::path published = json::parse(first.json).get<std::string>();
  EXPECT_EQ(published, scratch / "home/Downloads/report.bin");
  const std::string bytes = read(published);
  ASSERT_EQ(bytes.size(), 100000u);
  for (std::size_t i = 0; i < bytes.size(); i += 997) {
    ASSERT_EQ(static_cast<unsigned char>(bytes[i]), i % 251) << i;
  }
  // The same download again never replaces the first file.
  json again = args;
  again["transferId"] = "t-plain-2";
  const auto second = download(again);
  ASSERT_EQ(second.kind, velun_shell::ReplyValue::Kind::Json) << second.json;
  EXPECT_NE(json::parse(second.json).get<std::string>(), published.string());
  EXPECT_EQ(read(published), bytes);
}

TEST_F(DownloadFileCommand, EncryptedObjectIsDecryptedWithTheUsersMasterKey) {
  // The user's master key on this computer, and a file stored encrypted.
  auto master = velun_crypto::keys::MasterKey::try_generate().value();
  const std::string keychain = master.to_keychain_string();
  ASSERT_TRUE(store->set(std::string("master-key:") + user,
                         std::span(reinterpret_cast<const std::uint8_t*>(keychain.data()), keychain.size())));
  const auto file_key = velun_crypto::keys::FileKey::try_generate().value();
  std::string plain(70000, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 26);
  std::vector<std::uint8_t> sealed;
  velun_crypto::stream::MemorySource source(
      std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  velun_crypto::stream::VectorSink sink(sealed);
  ASSERT_TRUE(velun_crypto::stream::encrypt_stream(file_key, content_id, source, sink));
  std::string encoded(4 * ((sealed.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), sealed.data(), static_cast<int>(sealed.size()));
  service.script(json{{"method", "GET"},
                      {"path", "/objects/secret.txt"},
                      {"reply", {{"status", 200}, {"bodyBase64", encoded}}}}
                     .dump());
  const std::string wrapped =
      velun_crypto::wrapping::try_wrap_file_key(file_key, master, content_id).value().to_storage_string();

  const auto reply = download({{"transferId", "t-sealed"},
                               {"url", "https://api.velun.app/objects/secret.txt"},
                               {"destination", {{"protection", {{"userId", user}, {"fileId", "f2"}}},
                                                {"fileName", "secret.txt"},
                                                {"expectedSize", sealed.size()}}},
                               {"encryption", {{"userId", user}, {"contentId", content_id}, {"wrappedKey", wrapped}}}});
  ASSERT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Json) << reply.json;
  EXPECT_EQ(read(json::parse(reply.json).get<std::string>()), plain);

  // Without the master key on this computer the download is refused at once.
  ASSERT_TRUE(store->delete_(std::string("master-key:") + user));
  const auto missing = download({{"transferId", "t-sealed-2"},
                                 {"url", "https://api.velun.app/objects/secret.txt"},
                                 {"destination", {{"protection", {{"userId", user}, {"fileId", "f2"}}},
                                                  {"fileName", "secret.txt"},
                                                  {"expectedSize", sealed.size()}}},
                                 {"encryption", {{"userId", user}, {"contentId", content_id}, {"wrappedKey", wrapped}}}});
  ASSERT_EQ(missing.kind, velun_shell::ReplyValue::Kind::Error);
  EXPECT_EQ(json::parse(missing.json), (json{{"code", "key_missing"}}));
}

TEST_F(DownloadFileCommand, AVersionIsStagedPrivatelyWithItsIdentityAndFingerprint) {
  const json args = {{"transferId", "t-version"},
                     {"url", "https://api.velun.app/objects/v1.bin?size=5000"},
                     {"expectedSize", 5000},
                     {"protection", {{"userId", user}, {"fileId", "f3"}}}};
  const auto reply = velun_test::call_command(app, "prepare_version_source", args.dump());
  ASSERT_EQ(reply.kind, velun_shell::ReplyValue::Kind::Json) << reply.json;
  const json staged = json::parse(reply.json);
  const fs::path path = staged.value("path", "");
  EXPECT_EQ(path.parent_path(), scratch / "cache/version-content");
  EXPECT_TRUE(path.filename().string().ends_with(".velun-version")) << path;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(staged["identity"].value("size", 0), 5000);
  const std::string bytes = read(path);
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    static constexpr char digits[] = "0123456789abcdef";
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  EXPECT_EQ(staged.value("sha256", ""), hex);
}

}  // namespace
