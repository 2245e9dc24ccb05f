// The hand-off bridge's request reading: the input arrives as one client's
// bytes on a connected socket, then the client stops sending.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz_support.h"
#include "main/replay_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The request is written whole before it is read: keep it within what the
  // socket buffers hold.
  constexpr std::size_t kLargestRequest = 64 * 1024;
  if (size > kLargestRequest) return 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) korvane::fuzz::fail("socketpair");
  int buffer = 4 * kLargestRequest;
  ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::send(ends[0], data + done, size - done, MSG_NOSIGNAL);
    if (wrote <= 0) korvane::fuzz::fail("cannot write the request");
    done += static_cast<std::size_t>(wrote);
  }
  ::shutdown(ends[0], SHUT_WR);

  korvane::BridgeTimings timings;
  timings.read_timeout = std::chrono::milliseconds(200);
  timings.request_deadline = std::chrono::milliseconds(500);
  timings.send_timeout = std::chrono::milliseconds(500);
  auto outcome = korvane::handle_bridge_connection(
      korvane::Socket(ends[1]), "/replay/012345678901234567890123456789012345678901234567",
      "https://korvane.example", R"({"schemaVersion":1})", timings);
  if (!outcome.ok() && outcome.error().empty()) korvane::fuzz::fail("a failure without its text");
  ::close(ends[0]);
  return 0;
}
