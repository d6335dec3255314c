#include "json_record/json_record.hpp"

#include <nlohmann/json.hpp>

namespace velun_lib::json_record {

const nlohmann::json* field(const nlohmann::json& record, const char* key, std::size_t index) {
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
  }
  if (record.is_array() && index < record.size() && !record[index].is_null()) return &record[index];
  return nullptr;
}

std::string text(const nlohmann::json& record, const char* key, std::size_t index) {
  const nlohmann::json* value = field(record, key, index);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace velun_lib::json_record
