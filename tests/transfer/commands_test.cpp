// The transfer commands through the command handler: argument binding,
// reply shapes and rejection codes over a temporary folder tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "assistant/assistant.hpp"
#include "support/fake_app.hpp"
#include "support/temp_folder.hpp"
#include "transfer/transfer.hpp"
#include "upload_source/upload_source.hpp"
#include "support/command_call.hpp"

namespace {

using nlohmann::json;
using velun_shell::ReplyValue;

class TransferCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states().manage(transfers);
    app.states().manage(work);
    app.states().manage(std::make_shared<velun_lib::assistant::Assistant>(
        velun_lib::assistant::content::SharedPolicies::shared()));
  }

  ReplyValue invoke(const std::string& name, const json& args) {
    return velun_test::call_command(app, name, args.dump());
  }
  json reply(const std::string& name, const json& args) {
    const auto value = invoke(name, args);
    EXPECT_EQ(value.kind, ReplyValue::Kind::Json) << name << " " << value.json;
    return json::parse(value.json);
  }
  json rejection(const std::string& name, const json& args) {
    const auto value = invoke(name, args);
    EXPECT_EQ(value.kind, ReplyValue::Kind::Error) << name << " " << value.json;
    return json::parse(value.json);
  }

  velun_test::FakeApp app;
  std::shared_ptr<velun_lib::transfer::Transfers> transfers = std::make_shared<velun_lib::transfer::Transfers>();
  std::shared_ptr<velun_lib::transfer::TransferWork> work = std::make_shared<velun_lib::transfer::TransferWork>();
  velun_test::TempFolder tree;
};

TEST_F(TransferCommands, PrepareFingerprintAndVerifyOneSource) {
  const auto path = tree.file("doc.txt", "abc").string();
  const auto prepared = invoke("prepare_upload_source", {{"transferId", "p"}, {"path", path}});
  ASSERT_EQ(prepared.kind, ReplyValue::Kind::Json) << prepared.json;
  EXPECT_EQ(prepared.json, velun_lib::upload_source::SourceIdentity::read(path)->to_json_text());
  const json identity = json::parse(prepared.json);
  EXPECT_FALSE(identity.contains("assistant"));

  const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(reply("fingerprint_upload_source",
                  {{"transferId", "f"}, {"source", {{"path", path}, {"identity", identity}}}}),
            sha);
  // The array forms of both records.
  const json identity_array = {false,         identity["size"],     identity["device"],
                               identity["inode"], identity["modified"], identity["changed"]};
  EXPECT_EQ(reply("fingerprint_upload_source", {{"transferId", "f"}, {"source", {path, identity_array}}}), sha);
  EXPECT_EQ(reply("verify_upload_source", {{"path", path}, {"identity", identity}}), nullptr);

  std::ofstream(path, std::ios::app) << "d";
  EXPECT_EQ(rejection("verify_upload_source", {{"path", path}, {"identity", identity}}), "upload_source_changed");
  EXPECT_EQ(rejection("fingerprint_upload_source",
                      {{"transferId", "f"}, {"source", {{"path", path}, {"identity", identity}}}}),
            "upload_source_changed");
  EXPECT_EQ(transfers->running(), 0u);
}

TEST_F(TransferCommands, CancelBeforeTheStepAndTransferWork) {
  const auto path = tree.file("doc.txt", "abc").string();
  const json identity = reply("prepare_upload_source", {{"transferId", "p"}, {"path", path}});
  EXPECT_EQ(reply("cancel_transfer", {{"transferId", "f"}}), nullptr);
  EXPECT_EQ(reply("cancel_transfer", {{"transferId", "f"}}), nullptr);
  EXPECT_EQ(rejection("fingerprint_upload_source",
                      {{"transferId", "f"}, {"source", {{"path", path}, {"identity", identity}}}}),
            "transfer_cancelled");
  // The cancel was used up by the step it refused.
  EXPECT_EQ(reply("prepare_upload_source", {{"transferId", "f"}, {"path", path}}), identity);

  EXPECT_EQ(reply("transfer_work", {{"id", "w"}, {"active", true}}), nullptr);
  EXPECT_TRUE(work->is_running());
  EXPECT_EQ(reply("transfer_work", {{"id", "w"}, {"active", false}}), nullptr);
  EXPECT_EQ(reply("transfer_work", {{"id", "never"}, {"active", false}}), nullptr);
  EXPECT_FALSE(work->is_running());
}

TEST_F(TransferCommands, RefusalsOfSources) {
  const auto path = tree.file("doc.txt", "abc").string();
  const auto folder = tree.folder("dir").string();
  std::filesystem::create_symlink(path, tree / "link");
  const json identity = json::parse(velun_lib::upload_source::SourceIdentity::read(path)->to_json_text());
  json assistant_identity = identity;
  assistant_identity["assistant"] = true;

  const std::pair<std::string, json> cases[] = {
      {"prepare_upload_source", {{"transferId", "t"}, {"path", (tree / "link").string()}}},
      {"prepare_upload_source", {{"transferId", "t"}, {"path", folder}}},
      {"prepare_upload_source", {{"transferId", "t"}, {"path", path}, {"assistant", true}}},
      {"prepare_upload_source", {{"transferId", "t"}, {"path", path}, {"activityId", "a"}}},
      {"fingerprint_upload_source",
       {{"transferId", "t"}, {"source", {{"path", (tree / "link").string()}, {"identity", identity}}}}},
      {"fingerprint_upload_source",
       {{"transferId", "t"}, {"source", {{"path", path}, {"identity", assistant_identity}}}}},
      {"fingerprint_upload_source",
       {{"transferId", "t"}, {"source", {{"path", path}, {"identity", identity}}}, {"assistant", true}}},
      {"verify_upload_source", {{"path", folder}, {"identity", identity}}},
      {"verify_upload_source", {{"path", path}, {"identity", identity}, {"activityId", "a"}}},
  };
  const char* codes[] = {"symlink_upload",        "symlink_upload",        "assistant_path_denied",
                         "assistant_stopped",     "upload_source_changed", "assistant_path_denied",
                         "assistant_path_denied", "upload_source_changed", "assistant_stopped"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rejection(cases[i].first, cases[i].second), codes[i]) << cases[i].first << " " << cases[i].second;
  }
  EXPECT_EQ(transfers->running(), 0u);
}

TEST_F(TransferCommands, StatPathsAndScanDirectoryReplies) {
  const auto file = tree.file("top/a.txt", "hello");
  tree.file("top/.DS_Store", "x");
  EXPECT_EQ(reply("stat_paths", {{"paths", {file.string(), (tree / "top/.DS_Store").string()}}}),
            json::parse(R"([{"path":")" + file.string() + R"(","name":"a.txt","size":5,"isDir":false}])"));
  EXPECT_EQ(reply("scan_directory", {{"path", (tree / "top").string()}}),
            json::parse(R"({"files":[{"path":")" + file.string() +
                        R"(","segments":["a.txt"],"size":5}],"folders":[],"issues":[]})"));
  EXPECT_EQ(reply("scan_directory", {{"path", file.string()}}),
            json::parse(R"({"files":[],"folders":[],"issues":[{"path":")" + file.string() +
                        R"(","error":"file_io"}]})"));
}

}  // namespace
