// Adapters of the service-request commands (velun_lib::api_transport).
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

// api_request(call.caller(), Requests, call.text("id"), call.value("request")) -> raw bytes frame
void api_request(Call call) { reject_not_available(call); }
// api_stream(caller, Requests, id, request, call.integer("idleTimeoutMs"), call.channel("events"))
void api_stream(Call call) { reject_not_available(call); }
// api_cancel(caller, Requests, id)
void api_cancel(Call call) { reject_not_available(call); }

}  // namespace velun_lib::commands::adapters
