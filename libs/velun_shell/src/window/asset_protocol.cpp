#include "velun_shell/asset_protocol.hpp"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace velun_shell::asset_protocol {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string> split_sources(std::string_view directive) {
  std::vector<std::string> words;
  std::istringstream in{std::string(directive)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

using Directives = std::vector<std::vector<std::string>>;

// Each directive as its name followed by its sources.
Directives parse(std::string_view policy) {
  Directives directives;
  for (std::size_t start = 0; start <= policy.size();) {
    const auto end = std::min(policy.find(';', start), policy.size());
    if (auto words = split_sources(trim(policy.substr(start, end - start))); !words.empty()) {
      directives.push_back(std::move(words));
    }
    start = end + 1;
  }
  return directives;
}

std::string written(const Directives& directives) {
  std::string policy;
  for (const auto& directive : directives) {
    if (!policy.empty()) policy += "; ";
    for (std::size_t i = 0; i < directive.size(); ++i) {
      if (i) policy += ' ';
      policy += directive[i];
    }
  }
  return policy;
}

}  // namespace

std::string html_policy(std::string_view configured, const std::vector<std::string>& script_hashes) {
  Directives directives = parse(configured);
  auto script = std::find_if(directives.begin(), directives.end(),
                             [](const auto& d) { return d.front() == "script-src"; });
  if (script == directives.end()) {
    directives.push_back({"script-src"});
    script = std::prev(directives.end());
  }
  if (std::find(script->begin() + 1, script->end(), "'self'") == script->end()) {
    script->insert(script->begin() + 1, "'self'");
  }
  for (const auto& hash : script_hashes) {
    if (std::find(script->begin() + 1, script->end(), hash) == script->end()) script->push_back(hash);
  }
  return written(directives);
}

std::string locked_down(std::string_view policy) {
  Directives directives = parse(policy);
  for (const char* name : {"form-action", "base-uri", "frame-src"}) {
    const auto named = [&](const auto& directive) { return directive.front() == name; };
    if (std::none_of(directives.begin(), directives.end(), named)) directives.push_back({name, "'none'"});
  }
  return written(directives);
}

bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

std::optional<Served> serve(const AssetProvider& assets, std::string_view path, std::string_view policy) {
  std::string served_path(path);
  auto file = assets.get(served_path);
  if (!file) {
    served_path = fallback_path;
    file = assets.get(served_path);
    if (!file) return std::nullopt;
  }
  Served served{served_path, std::move(*file), std::nullopt};
  if (is_html(served.file.content_type)) {
    served.content_security_policy = html_policy(policy, assets.script_hashes(served_path));
  }
  return served;
}

}  // namespace velun_shell::asset_protocol
