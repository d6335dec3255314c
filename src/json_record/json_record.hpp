#pragma once
// Reading the records the page and the journal write as JSON: a record given
// either as an object or in its array form (the fields in declared order),
// the JSON tree that keeps what a parsed nlohmann value loses (json_text),
// and typed decoding over that tree (decode).
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "json_record/decode.hpp"
#include "json_record/json_text.hpp"

namespace velun_lib::json_record {

// Decoding has checked the record's shape; these two only read.
// The field by key (object) or position (array); nullptr when absent or null.
const nlohmann::json* field(const nlohmann::json& record, const char* key, std::size_t index);

// A text field, empty when absent or not a text.
std::string text(const nlohmann::json& record, const char* key, std::size_t index);

}  // namespace velun_lib::json_record
