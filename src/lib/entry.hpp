#pragma once
#include <span>
#include <string_view>

namespace velun {

enum class Mode { DocumentText, Application };

// Only an exact first argument "--extract-pdf" selects the document-text mode.
Mode select_mode(std::span<const char* const> args_after_program);

int main(int argc, char** argv);

}  // namespace velun
