#pragma once
// A local stand-in of the service (test-service/server.js) for one test, with
// a state of its own: its own cloud, scripts, fault rules and recorded
// requests, on its own HTTPS and control ports, so that tests running at the
// same time never see each other's requests.
//
// The services come from one hub process (test-service/lib/hub.js) that the
// test run starts once as a ctest fixture and describes in
// <build>/test-service/service.json; a test asks it for a service and gives
// it back on destruction. A test program run by hand, with no hub running,
// starts a hub of its own once for the whole process; it exits with the
// process (its standard input closes).
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api_transport/api_transport.hpp"
#include "lib/context.hpp"
#include "velun_platform/http.hpp"

#ifndef VELUN_SOURCE_DIR
#error "VELUN_SOURCE_DIR must name the source tree"
#endif

namespace velun_test {

namespace test_service_detail {

inline size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One plain HTTP request to 127.0.0.1:port; throws unless it answers 200.
inline std::string request(int port, const char* method, const std::string& path, const std::string& body) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw std::runtime_error("curl_easy_init failed");
  std::string reply;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
  if (std::string_view(method) != "GET") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 90L);  // a wait of the control port lasts up to 30 s
  const CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  if (result != CURLE_OK || status != 200) {
    throw std::runtime_error("test service " + path + " failed: " + (result != CURLE_OK ? curl_easy_strerror(result) : reply));
  }
  return reply;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::optional<std::string> string_after(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":\"");
  if (at == std::string::npos) return std::nullopt;
  const auto from = at + key.size() + 4;
  return text.substr(from, text.find('"', from) - from);
}

inline int number_after(const std::string& text, const std::string& key) {
  const auto at = text.find("\"" + key + "\":");
  if (at == std::string::npos) throw std::runtime_error("test service did not report " + key + ": " + text);
  return std::atoi(text.c_str() + at + key.size() + 3);
}

// The hub the services come from: the test run's (its ready line in the
// build folder), else one started for this process.
class Hub {
 public:
  static Hub& get() {
    static Hub hub;
    return hub;
  }

  int port() const { return port_; }
  const std::string& ca_pem() const { return ca_pem_; }

  ~Hub() {
    if (getpid() != owner_) return;  // a forked child's exit leaves the hub to its parent
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!own_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(own_dir_, ignored);
    }
  }

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

 private:
  Hub() {
    if (!use_running()) start_own();
  }

  void take(const std::string& line) {
    port_ = number_after(line, "hubPort");
    const auto ca_file = string_after(line, "caFile");
    if (!ca_file) throw std::runtime_error("test service hub did not report caFile: " + line);
    ca_pem_ = read_file(*ca_file);
  }

  // The fixture's hub, when its ready line is there and it answers.
  bool use_running() {
#ifdef VELUN_BINARY_DIR
    const std::string line = read_file(std::filesystem::path(VELUN_BINARY_DIR) / "test-service" / "service.json");
    if (line.empty()) return false;
    try {
      take(line);
      request(port_, "GET", "/health", "");
      return true;
    } catch (const std::runtime_error&) {
      return false;  // a ready line left by a run that has ended
    }
#else
    return false;
#endif
  }

  void start_own() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velun-test-service-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    own_dir_ = pattern;
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string script = std::string(VELUN_SOURCE_DIR) + "/test-service/server.js";
    const std::string dir = own_dir_.string();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(in_pipe[0], STDIN_FILENO);
      dup2(out_pipe[1], STDOUT_FILENO);
      execlp("node", "node", script.c_str(), "--hub", "--dir", dir.c_str(), "--exit-with-stdin",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    const std::string line = read_line(out_pipe[0], std::chrono::seconds(60));
    close(out_pipe[0]);
    take(line);
  }

  static std::string read_line(int fd, std::chrono::seconds limit) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("test service did not start in time");
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("test service exited before it was ready");
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
  }

  pid_t owner_ = getpid();
  std::filesystem::path own_dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string ca_pem_;
};

}  // namespace test_service_detail

class TestService {
 public:
  TestService() : hub_(test_service_detail::Hub::get()) {
    const std::string reply = test_service_detail::request(hub_.port(), "POST", "/services", "");
    id_ = test_service_detail::number_after(reply, "id");
    https_port_ = test_service_detail::number_after(reply, "httpsPort");
    control_port_ = test_service_detail::number_after(reply, "controlPort");
  }

  ~TestService() {
    if (getpid() != owner_) return;  // a forked child's exit leaves the service to its parent
    try {
      test_service_detail::request(hub_.port(), "DELETE", "/services/" + std::to_string(id_), "");
    } catch (const std::runtime_error&) {
      // The hub went first (the run is ending); its services went with it.
    }
  }

  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  int https_port() const { return https_port_; }
  int control_port() const { return control_port_; }
  const std::string& ca_pem() const { return hub_.ca_pem(); }

  // The network of all three clients: the service host's port 443 is
  // reached on the stand-in's port, the throw-away CA is the one trusted,
  // and no proxy is used.
  velun_platform::http::TestNetwork network() const {
    velun_platform::http::TestNetwork network;
    network.connect_to = {{velun_lib::context::transport_config().service_host, 443,
                           static_cast<std::uint16_t>(https_port_)}};
    network.ca_pem = ca_pem();
    network.proxy = "";
    return network;
  }
  // The shipped configuration of the service requests on that network.
  velun_lib::api_transport::TransportConfig config() const {
    velun_lib::api_transport::TransportConfig config = velun_lib::context::transport_config();
    config.network = network();
    return config;
  }

  static std::string url(std::string_view path) { return "https://api.velun.app" + std::string(path); }

  // Adds a scripted reply (JSON text, see test-service/lib/scripts.js).
  void script(const std::string& json) { control("POST", "/scripts", json); }
  // Every recorded request as JSON text; path filters on the path.
  std::string requests(std::string_view path = {}) {
    return control("GET", path.empty() ? "/requests" : "/requests?path=" + std::string(path), "");
  }
  void reset() { control("POST", "/reset", ""); }

  // What wait_for waits for, on the requests recorded on one path.
  struct Condition {
    std::size_t count = 0;      // at least this many received
    std::size_t closed = 0;     // at least this many dropped by the client before their reply was done
    std::size_t in_flight = 0;  // at least this many still being served
  };
  // Blocks until the condition holds and answers the requests on path as
  // JSON text; throws, naming the condition and what was seen, when it does
  // not hold within 30 s.
  std::string wait_for(std::string_view path, Condition condition) {
    const std::string query = "/wait?path=" + std::string(path) + "&count=" + std::to_string(condition.count) +
                              "&closed=" + std::to_string(condition.closed) +
                              "&inFlight=" + std::to_string(condition.in_flight) + "&timeoutMs=30000";
    try {
      return control("GET", query, "");
    } catch (const std::runtime_error& error) {
      throw std::runtime_error("waited 30 s in vain for " + query + ": " + error.what());
    }
  }
  // Asks the stand-in's storage for a presigned upload target, as the page
  // would, and answers its reply text.
  std::string presign(const std::string& body) const {
    const std::string url = "https://127.0.0.1:" + std::to_string(https_port_) + "/storage/presign";
    std::string reply;
    CURL* easy = curl_easy_init();
    const std::string& ca = ca_pem();
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, test_service_detail::collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK) throw std::runtime_error(std::string("presign failed: ") + curl_easy_strerror(result));
    return reply;
  }
  // Every CONNECT the control port tunnelled as a proxy, as JSON text.
  std::string tunnels() { return control("GET", "/tunnels", ""); }
  // The control port as an HTTP proxy that tunnels to the stand-in.
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(control_port_); }

 private:
  std::string control(const char* method, const std::string& path, const std::string& body) {
    return test_service_detail::request(control_port_, method, path, body);
  }

  test_service_detail::Hub& hub_;
  pid_t owner_ = getpid();
  int id_ = 0;
  int https_port_ = 0;
  int control_port_ = 0;
};

}  // namespace velun_test
