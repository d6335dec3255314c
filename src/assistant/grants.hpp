#pragma once
// Private to the assistant module: granting and revoking roots and the
// whole-computer mode, with the pieces the command bodies fill in (the
// volume discovery, how long a revoke waits for disk work, forgetting the
// content consents) passed in, so that tests can give their own.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assistant/opening.hpp"
#include "assistant/runtime.hpp"
#include "assistant/work.hpp"

namespace velun_lib::assistant {

using CandidateSource = std::function<std::vector<volumes::Volume>()>;
// Forgets content consents (the form of content::forget_consent): every one
// with all, else those of roots the session copy no longer has.
using ConsentForget = std::function<std::expected<void, std::string>(const Session& copy, bool all)>;

struct GrantSetup {
  std::shared_ptr<Workers> workers;
  CandidateSource candidates;
  ConsentForget forget;
  CloseWait wait;  // how a revoke waits for running disk work
};

// The running program's setup.
GrantSetup grant_setup(const Assistant& assistant, std::shared_ptr<Workers> workers);

// The home folder followed by the candidate volumes' mount points.
std::expected<std::vector<std::filesystem::path>, std::string> whole_mac_roots(const CandidateSource& candidates);

// assistant_roots with grant true, and with grant false; assistant_whole_mac.
void grant_root(Assistant& assistant, const GrantSetup& setup, std::string path, bool volume, Reply reply);
void revoke_grant(Assistant& assistant, const GrantSetup& setup, std::string path, Reply reply);
void switch_whole_mac(Assistant& assistant, const GrantSetup& setup, Reply reply);

// A reply that hands a list of path texts to done.
Reply texts_reply(std::function<void(std::expected<std::vector<std::string>, std::string>)> done);

// assistant_volumes over the given discovery.
void offer_volumes(Assistant& assistant, const std::shared_ptr<Workers>& workers, CandidateSource candidates,
                   std::optional<std::string> activity, Reply reply);

}  // namespace velun_lib::assistant
