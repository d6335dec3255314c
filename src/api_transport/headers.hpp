#pragma once
// Header names and values as the page and the service exchange them.
#include <string>
#include <string_view>

#include "api_transport/api_transport.hpp"

namespace velun_lib::api_transport::headers {

// ASCII letters lower-cased, every other byte kept.
std::string lower(std::string_view text);

// Adds one received header line ("Name: value\r\n") to a head: the name lower
// case, the value without surrounding blanks. A value that is not visible
// ASCII and tabs is left out; a later value of the same name replaces an
// earlier one. Malformed lines are ignored.
void add_line(HeaderMap& head, std::string_view line);

}  // namespace velun_lib::api_transport::headers
