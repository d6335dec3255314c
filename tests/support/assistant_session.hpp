#pragma once
// A test with a real open assistant session: HOME in a temporary folder
// whose "Docs" folder is the one granted root, the user's store under
// "data", an assistant with content records of its own, and blocking jobs
// on threads of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "assistant/opening.hpp"
#include "assistant/persistence.hpp"
#include "support/assistant_work.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/files.hpp"

namespace velun_test {

class AssistantSession : public ::testing::Test {
 protected:
  using Assistant = velun_lib::assistant::Assistant;
  using CopyRecord = velun_lib::assistant::CopyRecord;
  using Session = velun_lib::assistant::Session;
  using Store = velun_lib::assistant::Store;

  static constexpr const char* kSessionUser = "0b6f4f4e-58c4-4b43-9f1e-6f3c2a1d9e77";

  // Every job ends while the assistant and the folders it works in are
  // still there, and on the test's own thread.
  ~AssistantSession() override { workers->join(); }

  // The session opens on a store that grants Docs.
  void SetUp() override {
    Store store;
    store.roots = {docs};
    stored(store);
    ASSERT_EQ(open(), nlohmann::json::array({docs.string()}).dump());
  }

  // A saved store, as a previous session left it.
  void stored(const Store& store) { ASSERT_TRUE(save_store(store_path, store)); }
  // Opens the user's session in assistant: the roots, or the error code.
  std::string open() {
    return answer([&](velun_lib::assistant::Reply reply) {
      velun_lib::assistant::open_session(assistant, workers, kSessionUser, data, std::move(reply));
    });
  }
  // A copy of the open session (an empty one, and a failure, when none is open).
  Session live() {
    auto slot = assistant.session()->lock();
    EXPECT_TRUE(slot && **slot);
    return slot ? (**slot).value_or(Session{}) : Session{};
  }
  // The copy record of file_id as its file holds it.
  std::optional<CopyRecord> stored_record(const std::string& file_id) {
    auto text = velun_platform::files::read_file(velun_lib::assistant::persistence::record_path(store_path, file_id));
    if (!text) return std::nullopt;
    return velun_lib::assistant::persistence::parse_copy(*text);
  }

  TempFolder temp;
  std::filesystem::path home = std::filesystem::canonical(temp.folder("home"));
  HomeAt at{home};
  std::filesystem::path docs = std::filesystem::canonical(temp.folder("home/Docs"));
  std::filesystem::path data = temp.folder("data");
  std::filesystem::path store_path = data / "assistant" / (std::string(kSessionUser) + ".json");
  Assistant assistant{std::make_shared<velun_lib::assistant::content::SharedPolicies>()};
  std::shared_ptr<ThreadWorkers> workers = std::make_shared<ThreadWorkers>();
};

}  // namespace velun_test
