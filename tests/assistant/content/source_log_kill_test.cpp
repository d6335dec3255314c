// Crash safety of the source log: a child process that keeps saving sources
// and consents and compacting its log is killed (SIGKILL) at a pseudo-random
// durable step, again and again on the same growing files. After every kill
// the policy loads strictly, holds every save the child had acknowledged, and
// the policy file and its backup both parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "assistant/content/content.hpp"
#include "assistant/content/content_files.hpp"
#include "support/kill_points.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velun_lib::assistant::content;

constexpr int kSavesPerChild = 4;

using content_test::read;

std::string id_of(int run, int save) { return "run" + std::to_string(run) + "-" + std::to_string(save); }

// The child: loads, then saves kSavesPerChild new sources (each with a new
// consent list, so the policy files are rewritten too), compacting after the
// second. Every step is reported as "<saves acknowledged so far>:<step>".
int child(const fs::path& policy_path, int run, const velun_test::StepHook& hook) {
  auto loaded = source_log::load(policy_path);
  if (!loaded) return 10;
  auto& [policy, log] = *loaded;
  int acknowledged = 0;
  log.steps = [&](std::string_view step) { hook(std::to_string(acknowledged) + ":" + std::string(step)); };
  for (int save = 0; save < kSavesPerChild; ++save) {
    policy.sources[id_of(run, save)] = {Source{"/data/" + id_of(run, save) + ".pdf", Privacy::private_, {}, {}}};
    policy.consents = {{"/consent/" + id_of(run, save), "1:" + std::to_string(save)}};
    if (!log.save_inner(policy_path, policy, true)) return 11;
    ++acknowledged;
    hook(std::to_string(acknowledged) + ":acknowledged");
    if (save == 1 && !log.compact(policy_path)) return 12;
  }
  return 0;
}

TEST(SourceLogKill, EveryAcknowledgedSaveSurvivesAKill) {
  velun_test::TempFolder temp;
  const fs::path policy_path = temp / "assistant/u.content.json";
  std::mt19937 random(37);
  std::set<std::string> acknowledged;
  int kills = 0;
  for (int run = 0; run < 200; ++run) {
    // Each save reports up to nine steps; some kill points lie past the end.
    const int kill_at = 1 + static_cast<int>(random() % (kSavesPerChild * 9));
    const auto ran = velun_test::run_child_until_step(
        kill_at, [&](const velun_test::StepHook& hook) { return child(policy_path, run, hook); });
    ASSERT_TRUE(ran.failure.empty()) << ran.failure;
    SCOPED_TRACE("run " + std::to_string(run) + " killed after \"" + ran.step + "\"");
    int done = kSavesPerChild;
    if (!ran.exit_status) {
      ++kills;
      done = std::stoi(ran.step.substr(0, ran.step.find(':')));
    } else {
      ASSERT_EQ(*ran.exit_status, 0);
    }
    for (int save = 0; save < done; ++save) acknowledged.insert(id_of(run, save));

    auto loaded = source_log::load(policy_path);
    ASSERT_TRUE(loaded) << loaded.error();
    for (const auto& id : acknowledged) ASSERT_TRUE(loaded->first.sources.contains(id)) << id;
    for (const auto& file : {policy_path, fs::path(policy_path.native() + ".bak")})
      ASSERT_TRUE(parse_policy_file(read(file))) << file;
  }
  EXPECT_GT(kills, 100);
}

}  // namespace
