#pragma once
// Proxy variables of the environment for one test's scope: every proxy
// variable (either case, no_proxy included) is cleared first and again when
// the scope ends, so that a test sees only the ones it sets.
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

namespace velun_test {

class ProxyEnvironment {
 public:
  ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> variables) {
    clear();
    for (const auto& [name, value] : variables) ::setenv(name, value.c_str(), 1);
  }
  ~ProxyEnvironment() { clear(); }
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  static void clear() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
};

}  // namespace velun_test
