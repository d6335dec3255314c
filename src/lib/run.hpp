#pragma once
namespace velun_lib {

// Assembles, builds and runs the application; returns the exit status.
int run();

}  // namespace velun_lib
