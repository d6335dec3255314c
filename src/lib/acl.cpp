#include "lib/acl.hpp"

// Interim: grants nothing until the command permission tables are built.
namespace velun_lib::acl {
namespace {

class NoGrants final : public velun_shell::Acl {
 public:
  bool allowed(const std::string&, const velun_shell::Caller&) const override { return false; }
  bool add_capability(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&) override {
    return false;
  }
};

}  // namespace

std::unique_ptr<velun_shell::Acl> build_permission_tables() { return std::make_unique<NoGrants>(); }

}  // namespace velun_lib::acl
