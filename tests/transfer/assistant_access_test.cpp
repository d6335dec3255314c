// What transfers ask of the assistant: live activities and confined opens.
#include "transfer/assistant_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/assistant_home.hpp"

namespace velun_lib::transfer::assistant_access {
namespace {

namespace fs = std::filesystem;

class AssistantAccess : public ::testing::Test, protected velun_test::AssistantHome {
 protected:
  AssistantAccess() : AssistantHome("main.c", "m") {
    fs::create_symlink(home / "Documents/a.txt", home / "Documents/link.txt");
  }
  void open_session() {
    assistant::Session session;
    session.instance = "i";
    session.store.roots = {home / "Documents"};
    **assistant.session()->lock() = std::move(session);
  }
  std::string opened(const fs::path& path, const std::optional<std::string>& activity) {
    auto file = confined_file_for(assistant, path, activity);
    return file ? "open" : file.error();
  }

  assistant::Assistant assistant{assistant::content::SharedPolicies::shared()};
};

TEST_F(AssistantAccess, ActivitiesAreLiveWhileRegistered) {
  EXPECT_TRUE(check_activity(assistant, std::nullopt));
  EXPECT_EQ(check_activity(assistant, "run").error(), "assistant_stopped");
  EXPECT_EQ(ticket_for(assistant, "run").error(), "assistant_stopped");
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  EXPECT_TRUE(check_activity(assistant, "run"));
  auto ticket = ticket_for(assistant, "run");
  ASSERT_TRUE(ticket);
  EXPECT_FALSE((*ticket)());
  ASSERT_TRUE(assistant.cancel("run"));
  EXPECT_TRUE((*ticket)());
  EXPECT_EQ(check_activity(assistant, "run").error(), "assistant_stopped");
}

TEST_F(AssistantAccess, OpensOnlyRegularFilesInsideTheRoots) {
  ASSERT_TRUE(assistant.set_activity(true, "run"));
  EXPECT_EQ(opened(home / "Documents/a.txt", "run"), "assistant_path_denied");  // no session
  open_session();
  const struct {
    fs::path path;
    std::string expected;
  } cases[] = {
      {home / "Documents/a.txt", "open"},
      {home / "Documents/link.txt", "assistant_path_denied"},
      {home / "Documents", "assistant_path_denied"},
      {temp / "outside.txt", "assistant_path_denied"},
      {home / "Documents/proj/main.c", "assistant_project_opaque"},
  };
  temp.file("outside.txt", "o");
  for (const auto& c : cases) EXPECT_EQ(opened(c.path, "run"), c.expected) << c.path;
  EXPECT_EQ(opened(home / "Documents/a.txt", "unknown"), "assistant_stopped");
  EXPECT_EQ(opened(home / "Documents/a.txt", std::nullopt), "open");
}

TEST_F(AssistantAccess, TheProjectBeingUploadedOpensForItsOwnerOnly) {
  ASSERT_TRUE(assistant.set_activity(true, "a"));
  ASSERT_TRUE(assistant.set_activity(true, "b"));
  open_session();
  {
    auto guard = assistant.session()->lock();
    (**guard)->project_upload = home / "Documents/proj";
    (**guard)->project_owner = "a";
  }
  EXPECT_EQ(opened(home / "Documents/proj/main.c", "a"), "open");
  EXPECT_EQ(opened(home / "Documents/proj/main.c", "b"), "assistant_project_opaque");
}

}  // namespace
}  // namespace velun_lib::transfer::assistant_access
