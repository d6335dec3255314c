#pragma once
// What the upload window tests ask of the local service's control port and
// of the files they compare.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The local service as the application reaches it: its certificate
// authority in a file of this object's own (removed with it), and the
// arguments that send the application's service requests there.
class ServiceTrust {
 public:
  ServiceTrust(const velun_test::TestService& service, const std::string& name)
      : ca_(std::filesystem::temp_directory_path() /
            ("velun-" + name + "-ca-" + std::to_string(getpid()) + ".pem")),
        port_(service.https_port()) {
    std::ofstream(ca_) << service.ca_pem();
  }
  ~ServiceTrust() { std::filesystem::remove(ca_); }
  ServiceTrust(const ServiceTrust&) = delete;
  ServiceTrust& operator=(const ServiceTrust&) = delete;

  // For the shipped page.
  std::vector<std::string> args() const {
    return {"--service-connect-to", "api.velun.app:443:127.0.0.1:" + std::to_string(port_), "--service-ca",
            ca_.string()};
  }

  const std::filesystem::path& ca_file() const { return ca_; }
  int port() const { return port_; }

  // For the test harness page of the page's build.
  std::vector<std::string> harness_args() const {
    const std::string harness = VELUN_HARNESS_DIR;
    std::vector<std::string> all = {"--asset-dir", harness, "--index", harness + "/harness.html"};
    const auto service = args();
    all.insert(all.end(), service.begin(), service.end());
    return all;
  }

 private:
  std::filesystem::path ca_;
  int port_;
};

}  // namespace window_test
