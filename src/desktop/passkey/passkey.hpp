#pragma once
// The pending passkey confirmation in the browser, at most one.
//
// Interim form: registered with nothing pending; the confirmation flow comes
// with the desktop work.
#include <mutex>

namespace velun_lib::desktop::passkey {

class Confirmations {
 public:
  Confirmations() = default;

 private:
  std::mutex mutex_;
};

}  // namespace velun_lib::desktop::passkey
