// The one-time loopback bridge: a tiny HTTP/1.1 server on 127.0.0.1 through
// which the web replay page, running in the user's browser, fetches one
// converted replay document. It answers a GET of its secret path from the
// site's origin with the document once and then ends; a CORS preflight from
// the site gets 204; everything else gets 403. It gives up after ten minutes.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/loopback_socket.h"
#include "replay_converter/input_limits.h"
#include "replay_converter/result.h"

namespace korvane {

// The longest wait between two looks at the deadline while no connection is
// being handled; the bridge wakes earlier when a connection arrives.
inline constexpr std::chrono::milliseconds kBridgePollInterval{40};

// Size of the buffered reader's buffer.
inline constexpr std::size_t kRequestReadBufferBytes = 8192;

// The bridge's time limits; tests shorten them.
struct BridgeTimings {
  std::chrono::milliseconds lifetime = kBridgeLifetime;
  std::chrono::milliseconds poll_interval = kBridgePollInterval;
  std::chrono::milliseconds read_timeout = kRequestReadTimeout;
  std::chrono::milliseconds request_deadline = kRequestDeadline;
  std::chrono::milliseconds send_timeout = kResponseSendTimeout;
};

// Everything one bridge serves, made by the replay hand-off and owned by the
// bridge thread from its start.
// Counts the bridges alive in this process, so that a headless tool can wait
// for them before it exits; the window never waits.
class BridgeTicket {
 public:
  BridgeTicket();
  BridgeTicket(BridgeTicket&& other) noexcept;
  BridgeTicket& operator=(BridgeTicket&&) = delete;
  ~BridgeTicket();

 private:
  bool held_ = true;
};

struct ReplayBridge {
  Socket listener;             // listening on 127.0.0.1, non-blocking
  std::string bridge_path;     // "/replay/" and the 48-digit token
  std::string allowed_origin;  // the serialised origin of the site address
  std::string replay_bytes;    // the document, byte for byte as read
  BridgeTicket ticket{};       // held while the bridge lives
};

// Blocks until every bridge of this process has ended (served, failed or expired).
void wait_for_replay_bridges();

// What one connection came to, when it did not fail.
enum class ConnectionOutcome {
  served,      // the document answer was written whole
  not_served,  // a preflight or a refusal was written
};

struct ResponseHeader {
  std::string_view name;
  std::string_view value;
};

// Accepts and answers connections one at a time until the document has been
// delivered once, the listener fails, or the lifetime has passed (tested
// before each accept, so a connection taken just before is finished first).
// Then it closes the listener and frees the bytes. Runs on its own thread.
void serve_replay_bridge(ReplayBridge bridge, BridgeTimings timings = {});

// Reads one request from `connection` and writes its answer; the connection
// is closed before this returns. The error text says at which stage a
// failure happened; a failure never produces a partial answer of another kind.
Result<ConnectionOutcome> handle_bridge_connection(Socket connection, std::string_view bridge_path,
                                                   std::string_view allowed_origin,
                                                   std::string_view replay_bytes,
                                                   const BridgeTimings& timings = {});

// Writes one complete HTTP/1.1 answer: status line, `headers` in order,
// Content-Length, "Connection: close", the empty line and `body`. The pieces
// go to the connection as they are, the body without a copy.
std::error_code write_http_response(const Socket& connection, std::string_view status,
                                    std::span<const ResponseHeader> headers, std::string_view body);

}  // namespace korvane
