#include "lib/shutdown.hpp"

namespace velun_lib {

// Every access is sequentially consistent: the run-event handler, the final
// exit sequence and the answer to the system's termination request may run
// in any order and must all see one history.
std::int32_t Shutdown::exit_code() const { return exit_code_.load(); }
void Shutdown::set_exit_code(std::int32_t code) { exit_code_.store(code); }
bool Shutdown::begin_exit() { return !exit_started_.exchange(true); }
bool Shutdown::exit_started() const { return exit_started_.load(); }
void Shutdown::confirm_exit() { exit_confirmed_.store(true); }
bool Shutdown::exit_confirmed() const { return exit_confirmed_.load(); }

}  // namespace velun_lib
