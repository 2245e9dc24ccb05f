// A raw TCP client on 127.0.0.1 for tests and benchmarks: it connects, sends
// bytes exactly as given and reads an answer to its end, so that tests see
// the bytes on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::test {

class LoopbackClient {
 public:
  // A read that waits this long ends the test's wait instead of hanging it.
  static constexpr int kSafetyReadTimeoutSeconds = 30;

  explicit LoopbackClient(std::uint16_t port) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) {
      connect_error_ = errno;
      return;
    }
    timeval timeout{kSafetyReadTimeoutSeconds, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      connect_error_ = errno;
      close();
    }
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;
  ~LoopbackClient() { close(); }

  bool connected() const { return descriptor_ >= 0; }
  // The errno of a failed connect, 0 after a successful one.
  int connect_error() const { return connect_error_; }
  int descriptor() const { return descriptor_; }

  // Sends every byte; false when the peer refused some.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Ends our side of the stream; the peer reads end of stream.
  void shutdown_write() { ::shutdown(descriptor_, SHUT_WR); }

  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

  // How an answer ended.
  enum class End { closed, reset, timed_out };

  // Reads until the peer ends or resets the stream. A reset can come after
  // an answer when the peer closed with some of our bytes unread.
  std::string read_to_end(End* end = nullptr, std::size_t chunk = 64 * 1024) {
    std::string bytes;
    std::string buffer(chunk, '\0');
    End how = End::closed;
    for (;;) {
      ssize_t got = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) how = (errno == EAGAIN || errno == EWOULDBLOCK) ? End::timed_out : End::reset;
      break;
    }
    if (end) *end = how;
    return bytes;
  }

 private:
  int descriptor_ = -1;
  int connect_error_ = 0;
};

// One whole exchange: connect, send `request`, read the answer to its end.
inline std::string exchange(std::uint16_t port, std::string_view request) {
  LoopbackClient client(port);
  if (!client.connected()) return "<connect failed: errno " + std::to_string(client.connect_error()) + ">";
  client.send_all(request);
  return client.read_to_end();
}

}  // namespace korvane::test
