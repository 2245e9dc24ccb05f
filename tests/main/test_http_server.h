// A small HTTP/1.1 server on 127.0.0.1 for the site client tests.
//
// It serves one connection at a time on its own thread, records each
// request's line and headers, and answers from a script keyed by request
// path: a status with headers and body, or a misbehaviour (stall, cut body).
// Every connection is closed after its answer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "replay_converter/text.h"

namespace korvane::testing {

struct RecordedRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header with this name (any letter case).
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (ascii_iequals(key, name)) return value;
    }
    return std::nullopt;
  }
  // The request target of the request line ("/path?query").
  std::string target() const {
    const size_t first = request_line.find(' ');
    const size_t last = request_line.rfind(' ');
    if (first == std::string::npos || last <= first) return {};
    return request_line.substr(first + 1, last - first - 1);
  }
};

struct Reply {
  enum class Delivery {
    kWhole,           // head and body, then close
    kStallBeforeHead, // send nothing until the client gives up
    kStallInBody,     // send the head and half the body, then wait until the client gives up
    kCutInBody,       // send the head and half the body, then close
  };

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Delivery delivery = Delivery::kWhole;

  static Reply ok(std::string body) { return Reply{200, std::move(body), {}, Delivery::kWhole}; }
  static Reply redirect(std::string location) {
    return Reply{302, "", {{"Location", std::move(location)}}, Delivery::kWhole};
  }
};

class TestHttpServer {
 public:
  TestHttpServer() = default;
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer() { stop(); }

  // Binds 127.0.0.1 with a system-chosen port and starts serving.
  void start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    ASSERT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }

  // Wakes the serving thread, joins it and closes the sockets.
  void stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      ssize_t ignored = ::write(wake_[1], &byte, 1);
      (void)ignored;
      thread_.join();
    }
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `rest`.
  std::string url(std::string_view rest = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(rest);
  }

  // Scripts the answer for requests whose path (before "?") is `path`.
  void on(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    script_[path] = std::move(reply);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits until `fd` is readable; false when the server is being stopped.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  void serve() {
    while (wait_readable(listener_)) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!wait_readable(connection)) return;
      const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
      if (count <= 0) return;
      head.append(buffer, static_cast<size_t>(count));
    }
    RecordedRequest request = parse(head.substr(0, head.find("\r\n\r\n")));
    std::string path = request.target();
    path = path.substr(0, path.find('?'));
    Reply reply{404, "no scripted answer", {}, Reply::Delivery::kWhole};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      if (auto found = script_.find(path); found != script_.end()) reply = found->second;
    }
    answer(connection, reply);
  }

  static RecordedRequest parse(const std::string& head) {
    RecordedRequest request;
    size_t line_start = 0;
    bool first = true;
    while (line_start <= head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      if (first) {
        request.request_line = line;
        first = false;
      } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
        size_t value_start = colon + 1;
        while (value_start < line.size() && line[value_start] == ' ') ++value_start;
        request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
      }
      line_start = line_end + 2;
    }
    return request;
  }

  void answer(int connection, const Reply& reply) {
    if (reply.delivery == Reply::Delivery::kStallBeforeHead) {
      wait_for_client_to_leave(connection);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    const bool whole = reply.delivery == Reply::Delivery::kWhole;
    send_all(connection, head + (whole ? reply.body : reply.body.substr(0, reply.body.size() / 2)));
    if (reply.delivery == Reply::Delivery::kStallInBody) wait_for_client_to_leave(connection);
  }

  void wait_for_client_to_leave(int connection) {
    char buffer[256];
    while (wait_readable(connection)) {
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

  static void send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> script_;
  std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 where nothing listens: the socket holds the port
// (so no other test can take it) without listening, and every connection
// attempt is refused.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() { ::close(fd_); }

  // "http://127.0.0.1:PORT" followed by `rest`.
  std::string url(std::string_view rest = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(rest);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 that never answers: it tells whether any
// client connected to it at all. The kernel completes a connection before
// the client's connect returns, so after a request has ended the answer is
// certain.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { ::close(fd_); }

  int port() const { return port_; }
  bool connection_arrived() const {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Base for tests that talk to a local site: no proxy from the machine's
// environment may take the requests elsewhere, and the server runs for the
// length of one test.
class LocalSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    server_.start();
  }
  void TearDown() override { server_.stop(); }

  TestHttpServer server_;
};

}  // namespace korvane::testing
