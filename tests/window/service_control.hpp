#pragma once
// What the upload window tests ask of the local service's control port and
// of the files they compare.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "support/test_service.hpp"

namespace window_test {

inline json control(const velun_test::TestService& service, const char* method, const std::string& path,
                    const json& body = nullptr) {
  const std::string reply =
      velun_test::test_service_detail::request(service.control_port(), method, path, body.is_null() ? "" : body.dump());
  return json::parse(reply);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace window_test
