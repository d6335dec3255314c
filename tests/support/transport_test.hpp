#pragma once
// What the service-request tests share: a fixture with a stand-in of the
// service of its own and a request table pointed at it, an outcome that a
// test can wait for, and small helpers for scripted replies.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "api_transport/api_transport.hpp"
#include "support/test_service.hpp"

namespace velun_test {

// Scripted header lists are arrays of [name, value] pairs (a braced list of
// pairs would read as a JSON object).
inline nlohmann::json header_pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [name, value] : list) out.push_back(nlohmann::json::array({name, value}));
  return out;
}

// The error code of an outcome, or "(success)".
template <class T>
std::string error_of(const std::expected<T, std::string>& outcome) {
  return outcome ? std::string("(success)") : outcome.error();
}

// The outcome of a request that ends on another thread: done() is the
// completion to hand over, wait() blocks for it (at most a minute, then a
// "test: no outcome" error rather than a hang).
template <class Outcome>
class Awaited {
 public:
  Awaited() : promise_(std::make_shared<std::promise<Outcome>>()), future_(promise_->get_future()) {}
  std::function<void(Outcome)> done() const {
    return [promise = promise_](Outcome outcome) { promise->set_value(std::move(outcome)); };
  }
  Outcome wait() {
    if (future_.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return std::unexpected("test: no outcome");
    }
    return future_.get();
  }
  bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<Outcome>> promise_;
  std::future<Outcome> future_;
};

// A test with a service of its own and the shipped transport configuration
// on its network, changed by adjust (shorter limits, a clock of the test's).
class TransportTest : public ::testing::Test {
 protected:
  using Adjust = void (*)(velun_lib::api_transport::TransportConfig&);

  explicit TransportTest(Adjust adjust = nullptr) : requests_(configured(service_, adjust)) {}

  // Adds a scripted reply (see test-service/lib/scripts.js).
  void script(const nlohmann::json& value) { service_.script(value.dump()); }
  // The requests the stand-in recorded on path.
  nlohmann::json seen(const std::string& path) { return nlohmann::json::parse(service_.requests(path)); }

  TestService service_;
  velun_lib::api_transport::Requests requests_;

 private:
  static velun_lib::api_transport::TransportConfig configured(const TestService& service, Adjust adjust) {
    auto config = service.config();
    if (adjust) adjust(config);
    return config;
  }
};

}  // namespace velun_test
