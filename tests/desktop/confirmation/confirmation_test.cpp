// The confirmation off the main thread: nothing is shown and the answer is
// no. (The dialog itself is tested in the real window.)
#include "desktop/confirmation/confirmation.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::desktop::confirmation {
namespace {

class AskingApp final : public velun_shell::AppHandle {
 public:
  velun_shell::States& states() override { return states_; }
  velun_shell::Runtime& runtime() override { return *runtime_; }
  std::shared_ptr<velun_shell::Channel> channel(const velun_shell::Caller&, std::uint64_t) override { return nullptr; }
  bool emit(const std::string&, const std::string&) override { return true; }
  bool emit_to(const std::string&, const std::string&, const std::string&) override { return true; }
  std::expected<std::filesystem::path, std::string> data_dir() override { return std::unexpected("none"); }
  std::expected<std::filesystem::path, std::string> cache_dir() override { return std::unexpected("none"); }
  void ask_destructive(const std::string&, const velun_shell::DestructiveQuestion&,
                       std::function<void(bool)> done) override {
    ++asked;
    done(true);
  }
  int asked = 0;

 private:
  velun_shell::States states_;
  std::unique_ptr<velun_shell::Runtime> runtime_ = velun_shell::Runtime::start(1, 1);
};

TEST(Confirmation, OffTheMainThreadNothingIsShownAndTheAnswerIsNo) {
  AskingApp app;
  std::optional<bool> answer;
  show(app, "Delete everything permanently?", "Delete", "Cancel", [&](bool confirmed) { answer = confirmed; });
  EXPECT_EQ(answer, false);
  EXPECT_EQ(app.asked, 0);
}

}  // namespace
}  // namespace velun_lib::desktop::confirmation
