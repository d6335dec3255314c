// Page-to-native bridge figures, measured from a real page in a real web
// view (needs a display; run under xvfb-run): the median round trip of a
// trivial command and the throughput of a 32 MiB raw-bytes reply arriving as
// an ArrayBuffer.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../libs/velun_shell/src/app/bridge_harness.hpp"

namespace {

using velun_shell::Acl;
using velun_shell::Caller;
using velun_shell::Invocation;

class LocalAcl final : public Acl {
 public:
  bool allowed(const std::string&, const Caller& caller) const override { return caller.local; }
  bool add_capability(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {
    return false;
  }
};

constexpr std::size_t kFrameBytes = 32u << 20;

// The page's clock is coarse (about 1 ms), so calls are timed in blocks of
// ten and each block gives one per-call figure.
constexpr char kRoundTrips[] = R"(
  const shell = window.__VELUN_INTERNALS__;
  for (let i = 0; i < 200; ++i) await shell.invoke("ping");
  const times = [];
  const start = performance.now();
  for (let block = 0; block < 300; ++block) {
    const t0 = performance.now();
    for (let i = 0; i < 10; ++i) await shell.invoke("ping");
    times.push((performance.now() - t0) / 10);
  }
  const total = performance.now() - start;
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], p90: times[Math.floor(times.length * 0.9)], mean: total / 3000 };
)";

constexpr char kFrames[] = R"(
  const shell = window.__VELUN_INTERNALS__;
  await shell.invoke("frame");
  const rounds = 10;
  let bytes = 0;
  const start = performance.now();
  for (let i = 0; i < rounds; ++i) {
    const buffer = await shell.invoke("frame");
    if (!(buffer instanceof ArrayBuffer)) throw new Error("not an ArrayBuffer");
    bytes += buffer.byteLength;
  }
  const seconds = (performance.now() - start) / 1000;
  return { bytes, seconds };
)";

}  // namespace

int main() {
  using namespace std::chrono_literals;
  LocalAcl acl;
  const std::vector<std::uint8_t> frame(kFrameBytes, 0x5a);
  velun_shell::detail::HarnessOptions options;
  options.acl = &acl;
  options.handler = [&frame](Invocation call) {
    if (call.command == "ping") return call.reply.resolve_json("null");
    if (call.command == "frame") return call.reply.resolve_bytes(frame);
    call.reply.reject_text("Command " + call.command + " not found");
  };
  options.pages["/index.html"] = "<!doctype html><html><body>bench</body></html>";
  auto harness = velun_shell::detail::BridgeHarness::open(std::move(options));
  if (!harness) {
    std::fprintf(stderr, "bench_bridge: %s\n", harness.error().c_str());
    return 1;
  }
  auto& host = **harness;
  int view = host.add_view("main");
  if (!host.load(view, "velun-app://localhost/index.html", 60s)) {
    std::fprintf(stderr, "bench_bridge: the page did not load\n");
    return 1;
  }

  auto trips = host.run(view, kRoundTrips, 300s);
  if (!trips) {
    std::fprintf(stderr, "bench_bridge: %s\n", trips.error().c_str());
    return 1;
  }
  auto t = nlohmann::json::parse(*trips);
  std::printf("round trip of a trivial command: median %.3f ms, p90 %.3f ms (per call, blocks of ten), mean %.3f ms (target: median < 1 ms)\n",
              t["median"].get<double>(), t["p90"].get<double>(), t["mean"].get<double>());

  auto frames = host.run(view, kFrames, 300s);
  if (!frames) {
    std::fprintf(stderr, "bench_bridge: %s\n", frames.error().c_str());
    return 1;
  }
  auto f = nlohmann::json::parse(*frames);
  double mb = f["bytes"].get<double>() / 1e6;
  std::printf("32 MiB raw-bytes reply into an ArrayBuffer: %.0f MB/s over %.0f MB (target: > 200 MB/s)\n",
              mb / f["seconds"].get<double>(), mb);
  return 0;
}
