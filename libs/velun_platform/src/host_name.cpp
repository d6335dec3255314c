#include "velun_platform/host_name.hpp"

#include <fstream>
#include <iterator>

#include "velun_platform/text.hpp"

namespace velun_platform::host_name {
namespace {

constexpr std::string_view key = "PRETTY_HOSTNAME=";
// The file is a handful of short lines; anything larger is not one.
constexpr std::size_t max_file_size = 64 * 1024;

// A value as an environment file writes it: unquoted, in single quotes
// (taken literally) or in double quotes (where a backslash escapes the next
// character); none when a quote is left open.
std::optional<std::string> unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < value.size() && quote != '\'') {
      out += value[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  if (quote != 0) return std::nullopt;
  return out;
}

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> pretty_from_text(std::string_view machine_info) {
  std::optional<std::string> found;
  while (!machine_info.empty()) {
    const auto end = machine_info.find('\n');
    const std::string_view line = trimmed(machine_info.substr(0, end));
    machine_info = end == std::string_view::npos ? std::string_view{} : machine_info.substr(end + 1);
    // The last assignment counts, as when the file is sourced.
    if (line.starts_with(key)) found = unquoted(line.substr(key.size()));
  }
  if (!found || found->empty() || !text::valid_utf8(*found)) return std::nullopt;
  return found;
}

std::optional<std::string> pretty_from_file(const std::filesystem::path& machine_info) {
  std::ifstream file(machine_info, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text;
  text.resize(max_file_size + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto read = static_cast<std::size_t>(file.gcount());
  if (read > max_file_size) return std::nullopt;
  text.resize(read);
  return pretty_from_text(text);
}

std::optional<std::string> pretty() { return pretty_from_file("/etc/machine-info"); }

}  // namespace velun_platform::host_name
