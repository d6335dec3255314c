#pragma once
// The one table of the error codes the native side gives the page: every
// code a command body (or the command boundary) can reject with, and the
// codes that an answer carries for one of its entries (a path that cannot be
// uploaded). The page turns each into a message through its error
// catalogue; a test reads both catalogues against this table.
#include <cstdint>
#include <span>
#include <string_view>

namespace velun_lib::commands::errors {

// What the page shows for the code.
enum class PageText : std::uint8_t {
  Own,   // its own message, in both catalogues
  None,  // no message of its own: the page turns it into another code first,
         // or shows the catalogue's `unknown` entry
};

struct Code {
  std::string_view code;
  PageText text = PageText::Own;
};

std::span<const Code> table();

// Codes that carry the storage service's answer status: "http_" + status,
// optionally "_" + the service's own code. The page words them with one
// message that names the status, not one per code.
inline constexpr std::string_view storage_status_prefix = "http_";

}  // namespace velun_lib::commands::errors
