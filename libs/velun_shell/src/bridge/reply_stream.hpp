#pragma once
// The input stream a reply is read from by WebKit's custom-scheme loader.
#include <gio/gio.h>

#include <cstddef>

namespace velun_shell::detail {

// A stream over bytes that hands out at most max_read bytes per read.
// WebKit forwards each read to the web process as one message; messages
// above the IPC layer's inline size travel through a shared memory mapping
// that is set up and torn down per message, which costs far more than the
// copy of a few kilobytes. Pieces below that size go inline.
GInputStream* reply_stream_new(GBytes* bytes, std::size_t max_read);

}  // namespace velun_shell::detail
