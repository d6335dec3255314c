#pragma once
// URLs taken apart by the system's URL parser (GLib's GUri).
//
// What callers may rely on:
// - Only absolute URLs parse. The scheme is lower case; a port equal to the
//   scheme's default (":443" for https) is dropped; user name and password
//   are present only when the URL names them.
// - The query is kept encoded; form_pairs reads it as
//   application/x-www-form-urlencoded pairs, in order, duplicates included.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velun_platform::url {

struct Parts {
  std::string scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // The URL as the parser writes it again.
  std::string text;
};

std::optional<Parts> parse(std::string_view text);

// The decoded name and value of every pair; none when a pair cannot be
// decoded.
std::optional<std::vector<std::pair<std::string, std::string>>> form_pairs(std::string_view query);

}  // namespace velun_platform::url
