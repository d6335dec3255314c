#pragma once
// The repository's local HTTPS stand-in of the service (test-service/,
// started with node) for the tests that need real TLS: its HTTPS port with
// a throw-away CA, and its control port, which is also a CONNECT proxy that
// tunnels to the HTTPS port. Stopped and its folder removed on destruction;
// it also exits by itself when this process goes away.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "scratch.hpp"

#ifndef VELUN_SOURCE_DIR
#error "VELUN_SOURCE_DIR must name the source tree"
#endif

namespace platform_test {

class StandIn {
 public:
  StandIn() {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string script = std::string(VELUN_SOURCE_DIR) + "/test-service/server.js";
    const std::string dir = folder_.path().string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in_pipe[0], STDIN_FILENO);
      ::dup2(out_pipe[1], STDOUT_FILENO);
      ::execlp("node", "node", script.c_str(), "--dir", dir.c_str(), "--exit-with-stdin", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    const std::string line = first_line(out_pipe[0]);
    ::close(out_pipe[0]);
    https_port_ = number_after(line, "httpsPort");
    control_port_ = number_after(line, "controlPort");
    std::ifstream ca(folder_ / "ca.pem", std::ios::binary);
    ca_pem_.assign(std::istreambuf_iterator<char>(ca), {});
  }

  ~StandIn() {
    ::close(stdin_fd_);  // the stand-in exits when its input closes
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  std::uint16_t https_port() const { return static_cast<std::uint16_t>(https_port_); }
  const std::string& ca_pem() const { return ca_pem_; }
  // The control port as an HTTP proxy that tunnels to the stand-in.
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(control_port_); }
  // Every CONNECT the proxy served, as JSON text.
  std::string tunnels() const { return control_get("/tunnels"); }

 private:
  static std::string first_line(int fd) {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 60'000) <= 0) throw std::runtime_error("the stand-in did not start");
      char buffer[512];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the stand-in exited before it was ready");
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
  }

  static int number_after(const std::string& text, const std::string& key) {
    const auto at = text.find("\"" + key + "\":");
    if (at == std::string::npos) throw std::runtime_error("the stand-in did not report " + key);
    return std::atoi(text.c_str() + at + key.size() + 3);
  }

  // A plain GET on the control port, read to its end (the reply closes).
  std::string control_get(const std::string& path) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(control_port_));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("control connection failed");
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
  }

  Scratch folder_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int https_port_ = 0;
  int control_port_ = 0;
  std::string ca_pem_;
};

}  // namespace platform_test
