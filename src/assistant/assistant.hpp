#pragma once
// The assistant's native state: the open session, activities and the handle
// of the process-wide content policies.
//
// Interim form: created empty with the policy handle; sessions and
// activities come with the assistant work.
#include <memory>
#include <utility>

#include "assistant/content/content.hpp"

namespace velun_lib::assistant {

class Assistant {
 public:
  explicit Assistant(std::shared_ptr<content::SharedPolicies> policies) : policies_(std::move(policies)) {}
  const std::shared_ptr<content::SharedPolicies>& policies() const { return policies_; }

 private:
  std::shared_ptr<content::SharedPolicies> policies_;
};

}  // namespace velun_lib::assistant
