#pragma once
// The drag-out writer of the running application: promise writes register
// with the transfer registry and download through the transfer engine.
#include "file_drag/file_drag.hpp"

namespace velun_shell {
class AppHandle;
}

namespace velun_lib {

// Needs the managed states Transfers, Refreshes, KeyManager and
// DownloadStorage (and, in tests, the network settings) of app, which must
// outlive the writer.
file_drag::Writer file_drag_writer(velun_shell::AppHandle& app);

}  // namespace velun_lib
