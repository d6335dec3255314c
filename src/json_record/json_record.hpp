#pragma once
// Fields of a record the page sends either as an object or in its array
// form (the fields in declared order). Decoding has checked the shape; these
// only read. Include only from .cpp files: it brings in the whole JSON library.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace velun_lib::json_record {

// The field by key (object) or position (array); nullptr when absent or null.
inline const nlohmann::json* field(const nlohmann::json& record, const char* key, std::size_t index) {
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
  }
  if (record.is_array() && index < record.size() && !record[index].is_null()) return &record[index];
  return nullptr;
}

// A text field, empty when absent or not a text.
inline std::string text(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json* value = field(record, key, index);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace velun_lib::json_record
