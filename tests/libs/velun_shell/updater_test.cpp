// The updater's commands against the local HTTPS stand-in of the update host
// (test CA), with archives and signatures made in the test: a good release
// installs with its progress events; every hostile or broken one is refused
// with the installed tree unchanged; the check offers only newer versions.
#include "extensions/updater/updater.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/outbox.hpp"
#include "libs/velun_platform/stand_in.hpp"
#include "libs/velun_shell/update_fixtures.hpp"
#include "support/temp_folder.hpp"
#include "velun_shell/testing_access.hpp"

namespace velun_shell::detail {
namespace {

using nlohmann::json;
using update_test::SigningKey;

constexpr char kCheckPath[] = "/v1/check/linux/x86_64/0.1.7";

class NoDialogs final : public Dialogs {
 public:
  void message(GtkWindow*, const MessageDialog&, std::function<void(bool)> done) override { done(false); }
  void open(GtkWindow*, const OpenDialog&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  void print(WebKitWebView*, std::function<void(std::expected<void, std::string>)> done) override {
    done(std::unexpected("not_available"));
  }
};

// A POST to the stand-in's control port, read to its end.
void control_post(int port, const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
}

class UpdaterCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { stand_in_ = new platform_test::StandIn(); }
  static void TearDownTestSuite() {
    delete stand_in_;
    stand_in_ = nullptr;
  }

  void SetUp() override {
    executable_ = update_test::make_layout(folder_.path(), "0.1.7");
    view_ = outbox_->add_view("main");
    control_post(control_port(), "/reset", "{}");
  }

  static int control_port() {
    const std::string proxy = stand_in_->proxy_url();
    return std::stoi(proxy.substr(proxy.rfind(':') + 1));
  }

  updater::Settings settings() const {
    updater::Settings settings;
    settings.endpoint = "https://updates.velun.app/v1/check/{{target}}/{{arch}}/{{current_version}}";
    settings.pubkey = key_.pubkey();
    settings.current_version = "0.1.7";
    settings.arch = "x86_64";
    settings.executable = executable_;
    settings.network.connect_to = {{"updates.velun.app", 443, stand_in_->https_port()}};
    settings.network.ca_pem = stand_in_->ca_pem();
    settings.network.proxy = "";
    return settings;
  }

  // Runs the work where it is asked for, so every reply is settled when
  // the command returns.
  Updater updater() const {
    return Updater(settings(), [](std::function<void()> job) { job(); });
  }

  static void script(const std::string& path, json reply) {
    control_post(control_port(), "/scripts", json{{"path", path}, {"reply", std::move(reply)}}.dump());
  }

  // The check answers a manifest for that version, whose archive (the bytes
  // served) has that URL and signature.
  static void offer(const std::string& version, const std::string& url, const std::string& signature) {
    json manifest = {{"version", version},
                     {"notes", "## Faster uploads\n- fixes"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"notes_i18n", {{"pl", "Szybsze wysyłanie"}, {"en", "Faster uploads"}}},
                     {"platforms",
                      {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                       {"linux-aarch64", {{"url", "https://updates.velun.app/other"}, {"signature", "x"}}}}}};
    script(kCheckPath, {{"status", 200}, {"body", manifest.dump()}});
  }

  static void serve(const std::string& path, const std::string& bytes) {
    script(path, {{"status", 200}, {"bodyBase64", update_test::base64(bytes)}});
  }

  ReplyValue run(Updater& updater, Route route, const json& args) {
    ReplyValue out;
    bool settled = false;
    Reply reply([&](ReplyValue value) {
      out = std::move(value);
      settled = true;
    });
    Payload payload{Payload::Json{args.dump()}};
    const std::string key = "plugin:updater|command";
    PluginCall call{key, payload, reply, nullptr, view_};
    Restart restart;
    PluginContext context{events_, *outbox_, resources_, dialogs_, restart, &updater};
    route(context, call);
    EXPECT_TRUE(settled);
    return out;
  }

  // The channel's messages sent so far.
  std::vector<json> channel_messages() {
    std::vector<json> messages;
    for (auto& item : outbox_->drain()) {
      if (item.kind == Outbound::Kind::ChannelJson && item.channel == 7) messages.push_back(json::parse(item.json));
    }
    return messages;
  }

  // check, then download_and_install: the error code, or "" on success.
  std::string check_and_install(Updater& updater) {
    auto found = run(updater, updater_check, {{"timeout", 30000}});
    if (found.kind != ReplyValue::Kind::Json || found.json == "null") return "check: " + found.json;
    const auto rid = json::parse(found.json)["rid"];
    auto installed = run(updater, updater_download_and_install, {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    resources_.close(rid.get<std::uint32_t>());
    if (installed.kind == ReplyValue::Kind::Json) return "";
    return json::parse(installed.json).get<std::string>();
  }

  static platform_test::StandIn* stand_in_;
  velun_test::TempFolder folder_;
  std::filesystem::path executable_;
  SigningKey key_;
  EventHub events_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>([] {});
  std::uint64_t view_ = 0;
  ResourceTable resources_;
  NoDialogs dialogs_;
};

platform_test::StandIn* UpdaterCommands::stand_in_ = nullptr;

TEST_F(UpdaterCommands, ANewerSignedReleaseInstallsWithProgress) {
  const std::string archive = update_test::tar_gz(update_test::release_entries("0.2.0"));
  serve("/releases/velun-0.2.0.tar.gz", archive);
  offer("0.2.0", "https://updates.velun.app/releases/velun-0.2.0.tar.gz",
        key_.signature(archive, "velun 0.2.0 linux-x86_64"));
  auto updater = this->updater();

  auto found = run(updater, updater_check, {{"timeout", 30000}});
  ASSERT_EQ(found.kind, ReplyValue::Kind::Json) << found.json;
  const json reply = json::parse(found.json);
  EXPECT_EQ(reply["version"], "0.2.0");
  EXPECT_EQ(reply["currentVersion"], "0.1.7");
  EXPECT_EQ(reply["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(reply["body"], "## Faster uploads\n- fixes");
  EXPECT_EQ(reply["rawJson"]["notes_i18n"]["pl"], "Szybsze wysyłanie");

  auto installed =
      run(updater, updater_download_and_install, {{"rid", reply["rid"]}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_EQ(installed.kind, ReplyValue::Kind::Json) << installed.json;
  EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / "velun" / "current"), "0.2.0");
  EXPECT_EQ(update_test::read_file(folder_.path() / "velun" / "current" / "velun"), "#!/bin/sh\necho 0.2.0\n");

  const auto messages = channel_messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (json{{"event", "Started"}, {"data", {{"contentLength", archive.size()}}}}));
  EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    received += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, archive.size());

  // Released by the page, the handle is gone.
  EXPECT_TRUE(resources_.close(reply["rid"].get<std::uint32_t>()));
  EXPECT_EQ(json::parse(run(updater, updater_install, {{"rid", reply["rid"]}}).json), "resource_not_found");
}

TEST_F(UpdaterCommands, BrokenOrHostileReleasesAreRefusedWithTheTreeUnchanged) {
  const auto root = folder_.path() / "velun";
  const std::string before = update_test::tree_of(root);
  const std::string good = update_test::tar_gz(update_test::release_entries("0.2.0"));
  const std::string comment = "velun 0.2.0 linux-x86_64";
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x01;
  SigningKey renamed = key_;
  renamed.key_id[7] ^= 0x01;
  std::string tampered = key_.signature_text(good, comment);
  tampered.replace(tampered.find("trusted comment: velun 0.2.0"), 28, "trusted comment: velun 0.2.1");
  const std::string older = update_test::tar_gz(update_test::release_entries("0.1.9"));
  const auto hostile = [](update_test::Entry entry) {
    auto entries = update_test::release_entries("0.2.0");
    entries.push_back(std::move(entry));
    return update_test::tar_gz(entries);
  };
  const std::string dot_dot = hostile(update_test::file("../outside", "x"));
  const std::string absolute = hostile(update_test::file((folder_.path() / "outside").string(), "x"));
  const std::string escaping = hostile(update_test::link("lib/out", "../../../"));

  struct Case {
    const char* what;
    std::string served;     // the bytes the archive URL answers
    std::string signature;  // of the bytes that were signed
    std::string url;   // empty: the https one
    json reply_extra;  // more members of the archive's reply
    const char* error;
  };
  const std::vector<Case> cases = {
      {"a flipped archive byte", flipped, key_.signature(good, comment), {}, {}, "update_signature_mismatch"},
      {"another key id", good, renamed.signature(good, comment), {}, {}, "update_signature_key_mismatch"},
      {"a tampered trusted comment", good, update_test::base64(tampered), {}, {}, "update_signature_mismatch"},
      {"an older version signed for itself", older, key_.signature(older, "velun 0.1.9 linux-x86_64"), {}, {},
       "update_signature_comment_mismatch"},
      {"an http URL", good, key_.signature(good, comment), "http://updates.velun.app/releases/velun.tar.gz", {},
       "update_url_refused"},
      {"a truncated download", good.substr(0, good.size() / 2), key_.signature(good, comment), {},
       {{"contentLength", good.size()}, {"after", "destroy"}}, "update_download_failed"},
      {"an entry with \"../\"", dot_dot, key_.signature(dot_dot, comment), {}, {}, "update_archive_invalid"},
      {"an absolute path", absolute, key_.signature(absolute, comment), {}, {}, "update_archive_invalid"},
      {"an escaping link", escaping, key_.signature(escaping, comment), {}, {}, "update_archive_invalid"},
  };
  auto updater = this->updater();
  for (const auto& c : cases) {
    json reply = {{"status", 200}, {"bodyBase64", update_test::base64(c.served)}};
    if (c.reply_extra.is_object()) reply.update(c.reply_extra);
    script("/releases/velun.tar.gz", reply);
    offer("0.2.0", c.url.empty() ? "https://updates.velun.app/releases/velun.tar.gz" : c.url, c.signature);
    EXPECT_EQ(check_and_install(updater), c.error) << c.what;
    EXPECT_EQ(update_test::tree_of(root), before) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "outside"));
}

TEST_F(UpdaterCommands, OnlyANewerVersionIsOffered) {
  auto updater = this->updater();
  script(kCheckPath, {{"status", 204}});
  EXPECT_EQ(run(updater, updater_check, json::object()).json, "null");
  for (const char* version : {"0.1.7", "0.1.6", "0.0.99", "0.1.7.1"}) {
    offer(version, "https://updates.velun.app/releases/velun.tar.gz", "x");
    EXPECT_EQ(run(updater, updater_check, {{"timeout", 30000}}).json, "null") << version;
  }
  offer("0.1.10", "https://updates.velun.app/releases/velun.tar.gz", "x");
  EXPECT_EQ(json::parse(run(updater, updater_check, json::object()).json)["version"], "0.1.10");

  // What cannot be read is a failure, never "nothing new".
  offer("0.2.0-beta", "https://updates.velun.app/releases/velun.tar.gz", "x");
  EXPECT_EQ(run(updater, updater_check, json::object()).json, "\"update_manifest_invalid\"");
  script(kCheckPath, {{"status", 200}, {"body", "{\"version\": \"0.2.0\"}"}});
  EXPECT_EQ(run(updater, updater_check, json::object()).json, "\"update_manifest_invalid\"");
  script(kCheckPath, {{"status", 500}, {"body", "{}"}});
  EXPECT_EQ(run(updater, updater_check, json::object()).json, "\"update_check_failed\"");
  EXPECT_EQ(run(updater, updater_check, {{"timeout", "soon"}}).kind, ReplyValue::Kind::Error);
}

TEST_F(UpdaterCommands, InstallNeedsTheDownloadAndTheUserOwnedLayout) {
  const std::string archive = update_test::tar_gz(update_test::release_entries("0.2.0"));
  serve("/releases/velun.tar.gz", archive);
  offer("0.2.0", "https://updates.velun.app/releases/velun.tar.gz",
        key_.signature(archive, "velun 0.2.0 linux-x86_64"));
  auto updater = this->updater();
  const auto rid = json::parse(run(updater, updater_check, json::object()).json)["rid"];
  EXPECT_EQ(json::parse(run(updater, updater_install, {{"rid", rid}}).json), "update_not_downloaded");
  EXPECT_EQ(run(updater, updater_download, {{"rid", rid}}).json, "null");
  EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / "velun" / "current"), "0.1.7");

  // Installed by a package manager: the update is left to it, so nothing is
  // offered that could never be installed.
  updater::Settings packaged = settings();
  for (const char* executable : {"/usr/bin/velun", "/opt/velun/velun"}) {
    packaged.executable = executable;
    Updater system(packaged, [](std::function<void()> job) { job(); });
    EXPECT_EQ(run(system, updater_check, json::object()).json, "null") << executable;
  }

  EXPECT_EQ(run(updater, updater_install, {{"rid", rid}}).json, "null");
  EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / "velun" / "current"), "0.2.0");
}

TEST_F(UpdaterCommands, AnArchiveLargerThanTheCeilingIsNotKept) {
  const std::string archive = update_test::tar_gz(update_test::release_entries("0.2.0"));
  serve("/releases/velun.tar.gz", archive);
  offer("0.2.0", "https://updates.velun.app/releases/velun.tar.gz",
        key_.signature(archive, "velun 0.2.0 linux-x86_64"));
  updater::Settings capped = settings();
  capped.archive_limit = archive.size() - 1;
  Updater updater(capped, [](std::function<void()> job) { job(); });
  const auto rid = json::parse(run(updater, updater_check, json::object()).json)["rid"];
  EXPECT_EQ(json::parse(run(updater, updater_download, {{"rid", rid}}).json), "update_download_failed");
  EXPECT_EQ(json::parse(run(updater, updater_install, {{"rid", rid}}).json), "update_not_downloaded");
  EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / "velun" / "current"), "0.1.7");

  capped.archive_limit = archive.size();
  Updater exact(capped, [](std::function<void()> job) { job(); });
  const auto exact_rid = json::parse(run(exact, updater_check, json::object()).json)["rid"];
  EXPECT_EQ(run(exact, updater_download_and_install, {{"rid", exact_rid}}).json, "null");
  EXPECT_EQ(std::filesystem::read_symlink(folder_.path() / "velun" / "current"), "0.2.0");
}

TEST(UpdaterVersions, ComparesTheFirstThreeNumbersOfAnySize) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<bool> newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.7", true},
      {"0.1.10", "0.1.9", true},
      {"0.1.7", "0.1.7", false},
      {"0.1.7.9", "0.1.7", false},  // a fourth number does not count
      {"1", "0.9.9", true},
      {"0.1", "0.1.0", false},
      {"0.1.007", "0.1.7", false},
      {"0.1.100000000000000000000000", "0.1.99999999999999999999999", true},
      {"0.1.99999999999999999999999", "0.1.100000000000000000000000", false},
      {"0.2.0-beta", "0.1.7", std::nullopt},
      {"", "0.1.7", false},  // an empty part reads as 0
      {"0.x.1", "0.1.7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::newer_version(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdaterWithoutSettings, AnswersNotAvailable) {
  EventHub events;
  auto outbox = std::make_shared<Outbox>([] {});
  ResourceTable resources;
  NoDialogs dialogs;
  Restart restart;
  PluginContext context{events, *outbox, resources, dialogs, restart, nullptr};
  for (Route route : {updater_check, updater_download, updater_install, updater_download_and_install}) {
    ReplyValue out;
    Reply reply([&](ReplyValue value) { out = std::move(value); });
    Payload payload{Payload::Json{"{}"}};
    const std::string key = "plugin:updater|check";
    PluginCall call{key, payload, reply, nullptr, 0};
    route(context, call);
    EXPECT_EQ(out.json, "\"not_available\"");
  }
}

}  // namespace
}  // namespace velun_shell::detail
