#pragma once
// A test suite whose tests share one service of the stand-in: it is made
// before the suite's first test and given back after its last. Tests of such
// a suite keep apart by names of their own (object keys, paths).
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/test_service.hpp"

namespace velun_test {

class ServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<TestService>(); }
  static void TearDownTestSuite() { service_.reset(); }

  // A presigned upload target {url, headers} from the stand-in's storage;
  // args as its presign takes them (key, fault, headers, ...).
  static nlohmann::json presigned(const nlohmann::json& args) { return nlohmann::json::parse(service_->presign(args.dump())); }
  // The requests the stand-in recorded on path.
  static nlohmann::json recorded_on(std::string_view path) { return nlohmann::json::parse(service_->requests(path)); }
  // The name of the running test, for keys and paths of its own.
  static std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  inline static std::unique_ptr<TestService> service_;
};

}  // namespace velun_test
