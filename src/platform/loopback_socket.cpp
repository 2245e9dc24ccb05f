#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvane {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Splits into whole seconds and the rest in microseconds: 2500 ms gives tv_sec 2 and tv_usec
// 500000. Zero gives a zero timeval, which the socket time-out options take as no limit.
timeval to_timeval(std::chrono::milliseconds duration) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(duration.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((duration.count() % 1000) * 1000);
  return value;
}

// Errors that Linux's accept() passes on from the arriving connection itself
// (see accept(2)); they say nothing about the listener, so the next waiting
// connection is tried instead.
bool is_arriving_connection_error(int error_number) {
  switch (error_number) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

Socket::Socket(Socket&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test a self-move would close the descriptor and then forget it.
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Socket listen_on_loopback(std::error_code& error) {
  error.clear();
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) {
    error = last_error();
    return {};
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;  // the system picks a free port
  if (::bind(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.descriptor(), SOMAXCONN) != 0) {
    // errno is saved before the return destroys `socket`, whose close() could overwrite it.
    error = last_error();
    return {};
  }
  return socket;
}

std::error_code set_non_blocking(const Socket& socket) {
  // F_SETFL replaces the whole set of status flags, so the present ones are read first and kept.
  int flags = ::fcntl(socket.descriptor(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.descriptor(), F_SETFL, flags | O_NONBLOCK) != 0) return last_error();
  return {};
}

std::uint16_t local_port(const Socket& socket, std::error_code& error) {
  error.clear();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = last_error();
    return 0;
  }
  return ntohs(address.sin_port);
}

Socket accept_connection(const Socket& listener, std::error_code& error) {
  error.clear();
  for (;;) {
    // accept4 without SOCK_NONBLOCK: on Linux the new socket does not inherit
    // the listener's non-blocking mode, so it blocks on reads and writes.
    int descriptor = ::accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) return Socket(descriptor);
    if (errno == EINTR || is_arriving_connection_error(errno)) continue;
    error = last_error();
    return {};
  }
}

std::error_code wait_until_readable(const Socket& socket, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // One fixed deadline keeps repeated signals from stretching the wait: interrupted after 300 of
  // 1000 ms, the next poll gets 700.
  const Clock::time_point end = Clock::now() + timeout;
  for (;;) {
    // Rounded up, as rounding down would turn a last 0.4 ms into 0 and time out early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    pollfd entry{socket.descriptor(), POLLIN, 0};
    // A negative time-out would make poll wait without end, so a passed deadline becomes 0, which
    // still checks once.
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready > 0) return {};
    if (ready == 0) return std::make_error_code(std::errc::resource_unavailable_try_again);
    if (errno != EINTR) return last_error();
  }
}

std::error_code set_io_timeouts(const Socket& socket, std::chrono::milliseconds receive,
                                std::chrono::milliseconds send) {
  timeval receive_value = to_timeval(receive);
  timeval send_value = to_timeval(send);
  // An error from the second call leaves the new receive time-out in force.
  if (::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &receive_value, sizeof receive_value) != 0 ||
      ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_SNDTIMEO, &send_value, sizeof send_value) != 0) {
    return last_error();
  }
  return {};
}

Socket duplicate(const Socket& socket, std::error_code& error) {
  error.clear();
  // Both descriptors share one open socket: non-blocking mode or time-outs set through either
  // apply to both, and the connection is not closed until both are.
  int descriptor = ::fcntl(socket.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (descriptor < 0) {
    error = last_error();
    return {};
  }
  return Socket(descriptor);
}

std::size_t receive_some(const Socket& socket, std::span<char> buffer, std::error_code& error) {
  error.clear();
  for (;;) {
    ssize_t got = ::recv(socket.descriptor(), buffer.data(), buffer.size(), 0);
    // An empty buffer can give 0 too, so 0 means end of stream only when there was room.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    error = last_error();
    return 0;
  }
}

std::size_t send_some(const Socket& socket, std::span<const std::string_view> pieces,
                      std::error_code& error) {
  error.clear();
  iovec vectors[IOV_MAX];
  // One sendmsg takes at most IOV_MAX vectors; later pieces are left out and not counted in the
  // result.
  std::size_t count = std::min<std::size_t>(pieces.size(), IOV_MAX);
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i].iov_base = const_cast<char*>(pieces[i].data());
    vectors[i].iov_len = pieces[i].size();
  }
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  for (;;) {
    // MSG_NOSIGNAL: a peer that has closed must not raise SIGPIPE, which
    // would end the whole program.
    ssize_t sent = ::sendmsg(socket.descriptor(), &message, MSG_NOSIGNAL);
    // The count may end inside a piece: with pieces of 10 and 20 bytes, 15 means the first and 5
    // bytes of the second.
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    error = last_error();
    return 0;
  }
}

}  // namespace korvane
