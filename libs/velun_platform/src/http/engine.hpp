#pragma once
// Runs transfers on one libcurl multi handle: configures each request the
// one way the seam promises, feeds its receiver, and ends it at its limits,
// its stop token or a callback's failure. One thread drives an engine;
// wake() alone may be called from any thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "curl.hpp"

namespace velun_platform::http::detail {

using Clock = std::chrono::steady_clock;

class Engine;

struct Wake {
  Engine* engine;
  void operator()() const;
};

struct Transfer {
  // The request, owned here or by the caller of perform.
  std::optional<Request> owned;
  const Request* request = nullptr;
  Receiver* receiver = nullptr;
  std::stop_token stop;
  std::function<void(Outcome)> done;  // told the outcome once
  // Decided before the transfer is handed to the engine.
  std::optional<std::string> proxy;
  std::optional<Error> failure;  // set by a check or a callback; it decides the outcome

  Easy easy;
  bool added = false;
  Slist headers;
  Head head;
  bool head_done = false;
  std::uint64_t sent = 0;
  Clock::time_point last_activity;
  std::optional<std::chrono::milliseconds> idle;
  std::optional<std::stop_callback<Wake>> wake_on_stop;
};

// Makes the checks and the proxy choice for the transfer's request.
void prepare(Transfer& transfer, const TestNetwork& test);

class Engine {
 public:
  Engine(TestNetwork test, std::optional<std::chrono::seconds> connection_age);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool ready() const { return multi_ != nullptr; }
  bool empty() const { return active_.empty(); }
  const TestNetwork& test() const { return test_; }

  // Starts the transfer, or ends it at once when it cannot start.
  void add(std::unique_ptr<Transfer> transfer);
  // Lets libcurl work, then ends what is done, cancelled or past a limit.
  void run_once();
  // Waits for network activity, a wake or the nearest limit, at most longest.
  void wait(std::chrono::milliseconds longest);
  void wake();
  // Ends every transfer with error.
  void end_all(const Error& error);

 private:
  bool configure(Transfer& t);
  void finish(Transfer* t, std::expected<void, Error> end);
  void collect_done();
  void enforce_limits(Clock::time_point now);
  Easy take_easy();

  TestNetwork test_;
  std::optional<std::chrono::seconds> connection_age_;
  Slist connect_to_;
  Multi multi_;
  std::vector<Easy> spare_;
  std::vector<std::unique_ptr<Transfer>> active_;
};

}  // namespace velun_platform::http::detail
