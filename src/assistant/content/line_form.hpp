#pragma once
// Private to the content module.
// The source log's lines written and read by hand: a log is written and read
// whole at every open and compaction, where a general JSON document per
// line costs more than everything else together.
//
// What callers may rely on:
// - append_line writes exactly the bytes of the general JSON writer's
//   compact dump (keys in their fixed order, the same escapes), so stored
//   logs read the same whichever wrote them.
// - read_written_form accepts only lines in exactly that form and answers
//   the record the general reader would; anything else (white space, other
//   key orders, escapes, numbers out of range) is left to the general
//   reader, which alone decides what is invalid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/content/content.hpp"

namespace velun_lib::assistant::content::source_log::line_form {

// Whether the line of a record can be written: its texts are UTF-8.
bool writable(const std::string& file_id, const Source& source);

// Appends the line of a record, without its line feed; false (out
// unchanged) when a text in it is not UTF-8.
bool append_line(std::string& out, const std::string& file_id, std::uint64_t slot, const Source& source);

// The record of a line in exactly the written form; nothing for any other
// text.
std::optional<Record> read_written_form(std::string_view text);

}  // namespace velun_lib::assistant::content::source_log::line_form
