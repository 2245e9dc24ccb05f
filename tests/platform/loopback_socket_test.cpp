/*
 * Checks the loopback socket functions against real kernel sockets. Most tests build a Pair, a
 * listener with a connected client and the accepted server end, then drive one end and observe the
 * other. Failures come back as std::error_code, either returned or through the last parameter, so
 * ASSERT_FALSE on such a call means that it succeeded.
 */
#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_client.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

bool close_on_exec(const Socket& socket) { return (::fcntl(socket.descriptor(), F_GETFD) & FD_CLOEXEC) != 0; }
// Unlike close-on-exec, which belongs to a single descriptor, this flag is shared by duplicated
// descriptors.
bool non_blocking(const Socket& socket) { return (::fcntl(socket.descriptor(), F_GETFL) & O_NONBLOCK) != 0; }

// A listener and one accepted connection with its client.
struct Pair {
  // The order matters: the client needs the listener's port, and the blocking accept needs a
  // client. One thread is enough because the kernel completes the connection in the listen queue
  // before accept is called.
  Pair() {
    listener = listen_on_loopback(error);
    client = std::make_unique<test::LoopbackClient>(local_port(listener, error));
    server = accept_connection(listener, error);
  }
  std::error_code error;
  Socket listener;
  std::unique_ptr<test::LoopbackClient> client;
  Socket server;
};

TEST(LoopbackSocket, ListensOn127001OnAPortThatTheSystemPicks) {
  std::error_code error;
  Socket listener = listen_on_loopback(error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(close_on_exec(listener));
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.descriptor(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  const std::uint16_t port = local_port(listener, error);
  ASSERT_FALSE(error);
  EXPECT_NE(port, 0);
  EXPECT_EQ(port, ntohs(address.sin_port));
}

TEST(LoopbackSocket, NonBlockingAcceptSaysWhenNothingWaits) {
  std::error_code error;
  Socket listener = listen_on_loopback(error);
  ASSERT_FALSE(set_non_blocking(listener));
  EXPECT_TRUE(non_blocking(listener));
  Socket none = accept_connection(listener, error);
  EXPECT_FALSE(none.is_open());
  EXPECT_EQ(error, std::errc::operation_would_block);
  // A wait that runs out of time is reported as this error, not as success.
  EXPECT_EQ(wait_until_readable(listener, 10ms), std::errc::resource_unavailable_try_again);

  test::LoopbackClient client(local_port(listener, error));
  ASSERT_TRUE(client.connected());
  EXPECT_FALSE(wait_until_readable(listener, 10s));
  Socket connection = accept_connection(listener, error);
  ASSERT_TRUE(connection.is_open()) << error.message();
  // The connection blocks although the listener does not.
  EXPECT_FALSE(non_blocking(connection));
  EXPECT_TRUE(close_on_exec(connection));
}

TEST(LoopbackSocket, SecondHandleReadsTheSameStream) {
  Pair pair;
  ASSERT_TRUE(pair.server.is_open());
  std::error_code error;
  Socket reading = duplicate(pair.server, error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(close_on_exec(reading));
  ASSERT_TRUE(pair.client->send_all("abc"));
  char buffer[8];
  ASSERT_FALSE(wait_until_readable(reading, 10s));
  std::size_t got = receive_some(reading, buffer, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(std::string_view(buffer, got), "abc");
  // Closing the first handle leaves the second one usable.
  pair.server = Socket();
  pair.client->shutdown_write();
  // Zero bytes without an error means the end of the stream, here caused by the client's shutdown.
  EXPECT_EQ(receive_some(reading, buffer, error), 0u);
  EXPECT_FALSE(error);
}

TEST(LoopbackSocket, ReadWithNothingToReadEndsAtTheReceiveTimeout) {
  Pair pair;
  ASSERT_FALSE(set_io_timeouts(pair.server, 50ms, 50ms));
  char buffer[8];
  std::error_code error;
  // Zero bytes again, but this time with an error: the count alone does not tell a timeout from
  // the end of the stream.
  EXPECT_EQ(receive_some(pair.server, buffer, error), 0u);
  EXPECT_EQ(error, std::errc::resource_unavailable_try_again);
}

TEST(LoopbackSocket, GatheringWriteSendsThePiecesInOrder) {
  Pair pair;
  const std::vector<std::string_view> pieces = {"HTTP/1.1 ", "", "204", "\r\n"};
  std::error_code error;
  // The empty piece adds nothing and does not end the write: 9 + 0 + 3 + 2 = 14 bytes.
  EXPECT_EQ(send_some(pair.server, pieces, error), 14u);
  ASSERT_FALSE(error);
  // Closes the server end so that read_to_end sees the stream finish.
  pair.server = Socket();
  EXPECT_EQ(pair.client->read_to_end(), "HTTP/1.1 204\r\n");
}

TEST(LoopbackSocket, WriteToAPeerThatHasGoneAwayFailsWithoutASignal) {
  Pair pair;
  pair.client->close();
  const std::string chunk(1 << 20, 'x');
  const std::vector<std::string_view> pieces = {chunk};
  std::error_code error;
  // The first write may be taken before the peer's reset comes back.
  for (int attempt = 0; attempt < 3 && !error; ++attempt) send_some(pair.server, pieces, error);
  // Which error appears depends on whether the reset is reported by this write or had already been
  // taken in. A SIGPIPE with its default action would end the test program before this line.
  EXPECT_TRUE(error == std::errc::broken_pipe || error == std::errc::connection_reset) << error.message();
}

}  // namespace
}  // namespace korvane
