// The shell's pure parts: the page-serving answers, the HTML policy and the
// application folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <array>
#include <map>
#include <stdexcept>

#include "velun_shell/asset_protocol.hpp"
#include "velun_shell/context_thread.hpp"
#include "velun_shell/paths.hpp"

namespace {

using velun_shell::asset_protocol::html_policy;

class TableAssets final : public velun_shell::AssetProvider {
 public:
  std::map<std::string, velun_shell::AssetFile, std::less<>> files;
  std::optional<velun_shell::AssetFile> get(std::string_view path) const override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> script_hashes(std::string_view) const override { return {"'sha256-abc'"}; }
};

velun_shell::AssetFile file(const std::string& text, const std::string& type) {
  return {{text.begin(), text.end()}, type};
}

TEST(HtmlPolicy, AddsScriptSourcesWithoutChangingOtherDirectives) {
  struct Case {
    std::string configured;
    std::vector<std::string> hashes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"default-src 'self'; style-src 'self'", {}, "default-src 'self'; style-src 'self'; script-src 'self'"},
      {"default-src 'self'", {"'sha256-x'"}, "default-src 'self'; script-src 'self' 'sha256-x'"},
      {"script-src https://a; default-src 'self'", {}, "script-src 'self' https://a; default-src 'self'"},
      {"script-src 'self';;  default-src  'self' ", {"'sha256-x'", "'sha256-x'"},
       "script-src 'self' 'sha256-x'; default-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_policy(c.configured, c.hashes), c.expected) << c.configured;
}

TEST(AssetProtocol, UnknownPathsGetTheIndexPageAndOnlyHtmlCarriesAPolicy) {
  TableAssets assets;
  assets.files["/index.html"] = file("<html></html>", "text/html; charset=utf-8");
  assets.files["/assets/app.js"] = file("1", "text/javascript; charset=utf-8");
  for (const char* path : {"/", "/nothing", "/assets/missing.js", "/index.html?x", ""}) {
    auto served = velun_shell::asset_protocol::serve(assets, path, "default-src 'self'");
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, "/index.html") << path;
    EXPECT_EQ(served->content_security_policy, "default-src 'self'; script-src 'self' 'sha256-abc'");
  }
  auto script = velun_shell::asset_protocol::serve(assets, "/assets/app.js", "default-src 'self'");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->file.content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->content_security_policy);
  EXPECT_FALSE(velun_shell::asset_protocol::serve(TableAssets{}, "/", ""));
}

TEST(Paths, FollowXdgVariablesAndIgnoreRelativeOnes) {
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(*velun_shell::paths::data_dir("app.velun.desktop"), "/x/data/app.velun.desktop");
  EXPECT_EQ(*velun_shell::paths::cache_dir("app.velun.desktop"), "/home/u/.cache/app.velun.desktop");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*velun_shell::paths::data_dir("app.velun.desktop"), "/home/u/.local/share/app.velun.desktop");
}

TEST(ContextThread, RunsOnAThreadWithTheRequestedStackAndReportsFailures) {
  std::size_t stack = 0;
  auto ran = velun_shell::run_on_own_thread("generated-context", 8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  auto failed = velun_shell::run_on_own_thread("generated-context", 8 * 1024 * 1024,
                                               [] { throw std::runtime_error("broken table"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, velun_shell::ThreadFailure::Kind::WorkFailed);
  EXPECT_EQ(failed.error().what, "broken table");
}

}  // namespace
