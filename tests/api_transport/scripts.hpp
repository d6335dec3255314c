#pragma once
// Small helpers shared by the service-request tests.
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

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

}  // namespace velun_test
