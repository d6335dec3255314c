#pragma once
// Header names and values as the page and the service exchange them.
#include <string>
#include <string_view>

#include "api_transport/api_transport.hpp"

namespace velun_lib::api_transport::headers {

// ASCII letters lower-cased, every other byte kept.
std::string lower(std::string_view text);

// Adds one received header field to a head: the name lower case, the value
// without surrounding blanks. A name that is not a token, or a value that is
// not visible ASCII and tabs, is left out; a later value of the same name
// replaces an earlier one.
void add_field(HeaderMap& head, std::string_view name, std::string_view value);

}  // namespace velun_lib::api_transport::headers
