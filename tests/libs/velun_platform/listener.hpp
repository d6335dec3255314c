#pragma once
// A tiny HTTP/1.1 listener on 127.0.0.1 for tests: it accepts connections,
// records every request (head and body) and answers each with what the
// test's script says, or holds the connection silent. It counts
// connections, so a test can prove that none was made.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {

struct Reply {
  std::string bytes;  // sent as they are
  bool hold = false;  // then say nothing until the client goes
};

class Listener {
 public:
  using Script = std::function<Reply(const std::string& request)>;

  explicit Listener(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
      throw std::runtime_error("listener set-up failed");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }

  // Answers every request with the same bytes.
  static Script always(std::string bytes) {
    return [bytes = std::move(bytes)](const std::string&) { return Reply{bytes}; };
  }
  static Script silent() {
    return [](const std::string&) { return Reply{"", true}; };
  }

  ~Listener() {
    (void)!::write(stop_pipe_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard lock(mutex_);
      handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until count requests have arrived; a generous bound only keeps a
  // broken test from hanging.
  bool wait_for_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return requests_.size() >= count; });
  }

 private:
  // Waits until fd is readable; false when the listener is stopping.
  bool readable(int fd) const {
    pollfd watched[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0) {
    }
    return (watched[1].revents & POLLIN) == 0;
  }

  void accept_all() {
    while (readable(listen_fd_)) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      ++connections_;
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One request's head and, by its Content-Length, its body; false when the
  // client went away first.
  bool read_request(int fd, std::string& pending, std::string& request) const {
    std::size_t end = std::string::npos;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(fd, pending)) return false;
    }
    std::size_t length = 0;
    std::string head = pending.substr(0, end + 4);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    while (pending.size() < end + 4 + length) {
      if (!read_more(fd, pending)) return false;
    }
    request = pending.substr(0, end + 4 + length);
    pending.erase(0, end + 4 + length);
    return true;
  }

  bool read_more(int fd, std::string& pending) const {
    if (!readable(fd)) return false;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  void serve(int fd) {
    std::string pending;
    std::string request;
    while (read_request(fd, pending, request)) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      arrived_.notify_all();
      const Reply reply = script_(request);
      std::string_view left = reply.bytes;
      while (!left.empty()) {
        const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(sent));
      }
      if (reply.hold) {
        std::string ignored;
        while (read_more(fd, ignored)) {
        }
        break;
      }
    }
    ::close(fd);
  }

  Script script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::size_t connections_ = 0;
  std::vector<std::string> requests_;
  std::vector<std::thread> handlers_;
};

}  // namespace platform_test
