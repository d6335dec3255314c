#pragma once
// Service requests made for the page: the table of pending requests, keyed by
// request id and filed under the window that started them.
//
// Interim form: the table exists and can be cancelled by window; the
// requests themselves are added by the native-requests work.
#include <expected>
#include <string>
#include <string_view>

namespace velun_lib::api_transport {

class Requests {
 public:
  Requests() = default;
  // Cancels every pending request filed under window_label and forgets it.
  // Fails with the code "network" when the table's lock is poisoned.
  std::expected<void, std::string> cancel_window(std::string_view window_label);
  // How many requests are pending (tests observe cancellation through it).
  std::size_t pending_count() const;
};

}  // namespace velun_lib::api_transport
