#pragma once
// Test flavour only, never shipped: the attempts a document reader that was
// taken over might make once the sandbox confines it. The probe child makes
// one of them after confinement and reports how the system answered.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun_platform::sandbox_probe {

// What the attempts aim at: a file of the user other than the document
// (holding the extended attribute "user.tag"), another process of the user
// and a listening Unix socket. The document itself is standard input.
struct Targets {
  std::string file;
  int process = 0;
  std::string socket;
};

// The name of every attempt, in the order of the table.
std::vector<std::string_view> attempts();

// Makes the named attempt. "done" when the call succeeded, "refused" when
// it failed with EPERM or EACCES (what the sandbox answers), otherwise
// "failed " and the error's number: the call reached the kernel and failed
// for another reason. No value for an unknown name. A call the sandbox
// answers by ending the process does not return.
std::optional<std::string> attempt(std::string_view name, const Targets& targets);

}  // namespace velun_platform::sandbox_probe
