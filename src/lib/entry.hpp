#pragma once
#include <span>
#include <string_view>

#include "lib/assets.hpp"

namespace velun {

enum class Mode { DocumentText, Application };

// Only an exact first argument "--extract-pdf" selects the document-text mode.
Mode select_mode(std::span<const char* const> args_after_program);

// page: the page the application serves (the executable's embedded one).
int main(int argc, char** argv, const velun_lib::assets::Page& page);

}  // namespace velun
