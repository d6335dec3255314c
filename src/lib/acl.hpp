#pragma once
// The command permission tables handed to the shell.
#include <memory>

#include "velun_shell/invoke.hpp"

namespace velun_lib::acl {

// Builds the permission tables: the program's manifest, the grants of the
// window "main" and the manifests of the shell's extensions.
std::unique_ptr<velun_shell::Acl> build_permission_tables();

}  // namespace velun_lib::acl
