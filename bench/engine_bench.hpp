#pragma once
// What the page's transfer engine benchmarks share: the local service's
// control port, the harness page in the test flavour's window, pointed at
// that service, and the rounds the page script answers (engine beside a
// bare script), printed with the best of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/support/test_service.hpp"
#include "../tests/window/harness.hpp"

namespace engine_bench {

namespace fs = std::filesystem;
using window_test::json;

inline json control(const velun_test::TestService& service, const char* method, const std::string& path,
                    const json& body) {
  return json::parse(velun_test::test_service_detail::request(service.control_port(), method, path, body.dump()));
}

// The service's CA in a temporary file, removed with the object.
class CaFile {
 public:
  CaFile(const velun_test::TestService& service, const std::string& name)
      : path_(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".pem")) {
    std::ofstream(path_) << service.ca_pem();
  }
  ~CaFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  CaFile(const CaFile&) = delete;
  CaFile& operator=(const CaFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The test flavour's arguments for the harness page talking to service.
inline std::vector<std::string> harness_args(const velun_test::TestService& service, const CaFile& ca) {
  const std::string harness = std::string(VELUN_BINARY_DIR) + "/ui-harness";
  return {"--asset-dir",
          harness,
          "--index",
          harness + "/harness.html",
          "--service-connect-to",
          "api.velun.app:443:127.0.0.1:" + std::to_string(service.https_port()),
          "--service-ca",
          ca.path().string()};
}

// Runs bench/<name>.js in the page with input (the window tests' page waits
// before it) and answers what it answered.
inline json run_script(window_test::Process& app, const std::string& name, const json& input,
                       std::chrono::milliseconds timeout) {
  std::ifstream in(fs::path(VELUN_SOURCE_DIR) / "bench" / (name + ".js"));
  std::stringstream script;
  script << in.rdbuf();
  return app.eval(window_test::page_waits + "const input = " + input.dump() + ";\n" + script.str(), timeout);
}

struct Best {
  double bare = 0;
  double engine = 0;
};

// Prints each round's rate of bare and engine (round[side][amount] * scale
// per second, in unit) and answers the best of each; nothing when the page
// answered no rounds.
inline std::optional<Best> print_rounds(const json& seen, window_test::Process& app, const char* amount,
                                        double scale, const char* unit) {
  if (!seen.contains("rounds")) {
    std::fprintf(stderr, "bench failed: %s\n%s\n", seen.dump().c_str(), app.stderr_text().c_str());
    return std::nullopt;
  }
  Best best;
  const auto rate = [&](const json& side) { return side[amount].get<double>() * scale / side["seconds"].get<double>(); };
  for (const auto& round : seen["rounds"]) {
    const double bare = rate(round["bare"]);
    const double engine = rate(round["engine"]);
    std::printf("round: bare %.1f %s, engine %.1f %s\n", bare, unit, engine, unit);
    best.bare = std::max(best.bare, bare);
    best.engine = std::max(best.engine, engine);
  }
  return best;
}

}  // namespace engine_bench
