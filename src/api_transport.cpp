/*
 * Keeps no table: cancelling by window succeeds at once and the count is zero.
 */
#include "api_transport.hpp"

namespace velun_lib::api_transport {

std::expected<void, std::string> Requests::cancel_window(std::string_view) { return {}; }

std::size_t Requests::pending_count() const { return 0; }

}  // namespace velun_lib::api_transport
