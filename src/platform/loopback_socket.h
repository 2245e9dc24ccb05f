// TCP sockets on the loopback address: the replay hand-off's listener and the
// connections it accepts. Each function is a thin wrapper over the system
// calls, so that the shell's code stays free of them; a failure is reported as
// the system's error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace korvane {

// Owns one socket and closes it when it goes away. Descriptors are created
// close-on-exec, so a program started by the shell (the browser) never holds
// a listener or a connection open.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int descriptor) noexcept : descriptor_(descriptor) {}
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool is_open() const noexcept { return descriptor_ >= 0; }
  int descriptor() const noexcept { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// A TCP socket bound to 127.0.0.1 on a port that the system picks, listening.
Socket listen_on_loopback(std::error_code& error);

// Switches the socket to non-blocking mode.
std::error_code set_non_blocking(const Socket& socket);

// The port of the socket's local address.
std::uint16_t local_port(const Socket& socket, std::error_code& error);

// Takes one waiting connection from a non-blocking listener. The connection
// itself blocks on reads and writes. When nothing is waiting, `error` is
// std::errc::operation_would_block.
Socket accept_connection(const Socket& listener, std::error_code& error);

// Waits at most `timeout` until the socket has data to read, a waiting
// connection (for a listener), or has been closed by the peer. Returns
// std::errc::resource_unavailable_try_again when the time ran out, the same
// error a read with a receive time-out reports.
std::error_code wait_until_readable(const Socket& socket, std::chrono::milliseconds timeout);

// Bounds each blocking read and each blocking write on the socket; a read or
// write that waited that long fails with
// std::errc::resource_unavailable_try_again (or returns what it moved so far).
std::error_code set_io_timeouts(const Socket& socket, std::chrono::milliseconds receive,
                                std::chrono::milliseconds send);

// A second handle of the same connection.
Socket duplicate(const Socket& socket, std::error_code& error);

// Reads what is available, up to `buffer.size()` bytes, waiting if nothing
// is. Returns 0 at the end of the stream.
std::size_t receive_some(const Socket& socket, std::span<char> buffer, std::error_code& error);

// Hands the pieces, in order, to the system in one gathering write, without
// copying them, and returns how many bytes it took (possibly fewer than all).
// A peer that has gone away gives an error, never a signal.
std::size_t send_some(const Socket& socket, std::span<const std::string_view> pieces,
                      std::error_code& error);

}  // namespace korvane
