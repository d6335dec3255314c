#include "lib/run.hpp"

namespace velun_lib {

int run() { return 0; }

}  // namespace velun_lib
