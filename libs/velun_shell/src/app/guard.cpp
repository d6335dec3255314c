#include "app/guard.hpp"

#include <cstdio>

namespace velun_shell::detail {

void report_escaped(std::string_view where, std::string_view what) noexcept {
  std::fprintf(stderr, "[WARN] %.*s: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
}

}  // namespace velun_shell::detail
