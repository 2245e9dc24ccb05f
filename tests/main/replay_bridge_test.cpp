/*
 * Drives the replay bridge over real loopback sockets: an HTTP server that gives a document once,
 * to a request with the right method, path and origin, and then closes its port. RunningBridge
 * serves on a thread of its own and BridgeTest keeps one per test, while the tests play the client
 * and compare whole answers byte for byte. Delivery ends the bridge, so the tests that expect it
 * to survive bad input fetch the document as their last step. Tests on ConnectedPair call
 * handle_bridge_connection and write_http_response directly, to see outcomes and errors that a
 * client cannot.
 */
#include "main/replay_bridge.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.h"

namespace korvane {
namespace {

using test::LoopbackClient;
using namespace std::chrono_literals;

const std::string kOrigin = "https://site.example";
const std::string kToken = "00112233445566778899aabbccddeeff0123456789abcdef";
// These constants are built when the program starts, in the order written here, so kPath must
// follow kToken and come before kGoodRequest.
const std::string kPath = "/replay/" + kToken;
const std::string kDocument = R"({"map":"亚海悬城","rounds":[{"number":1}]})";

// Limits short enough that a failing connection ends quickly; the lifetime
// is never reached by these tests unless they shorten it themselves.
BridgeTimings test_timings() {
  BridgeTimings timings;
  timings.lifetime = 1h;
  // Limits a single wait for bytes, while request_deadline limits the request as a whole. It has
  // to stay above the 50 ms gaps of the trickling test and below the 1 s deadline, or that test
  // would no longer tell the two apart.
  timings.read_timeout = 300ms;
  timings.request_deadline = 1s;
  timings.send_timeout = 300ms;
  return timings;
}

// The three answers, spelled out byte for byte.
std::string document_answer(const std::string& document) {
  // The length counts bytes, not characters: the four Chinese characters in kDocument take 12
  // bytes in UTF-8.
  return "HTTP/1.1 200 OK\r\n"
         "Access-Control-Allow-Origin: https://site.example\r\n"
         "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Vary: Origin\r\n"
         "Cache-Control: no-store\r\n"
         "Content-Type: application/json; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(document.size()) +
         "\r\n"
         "Connection: close\r\n"
         "\r\n" +
         document;
}

const std::string kPreflightAnswer =
    "HTTP/1.1 204 No Content\r\n"
    "Access-Control-Allow-Origin: https://site.example\r\n"
    "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\n"
    "Access-Control-Allow-Private-Network: true\r\n"
    "Vary: Origin\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

// The refusal carries no Access-Control headers, so a browser keeps it from the page's script.
const std::string kRefusalAnswer =
    "HTTP/1.1 403 Forbidden\r\n"
    "Cache-Control: no-store\r\n"
    "Content-Length: 9\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Forbidden";

// A browser-like request for `target` carrying `origin_line` (or none).
std::string request(std::string_view method, std::string_view target, std::string_view origin_line) {
  // The origin comes as a whole header line so that a test can also spoil the name, the colon or
  // the spacing.
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!origin_line.empty()) text += std::string(origin_line) + "\r\n";
  return text + "Accept: */*\r\n\r\n";
}

const std::string kGoodRequest = request("GET", kPath, "Origin: " + kOrigin);

// How long a test waits for a bridge that should end by itself; only a
// broken bridge ever comes near it.
constexpr auto kSafetyWait = 30s;

// Makes a listener as the hand-off does.
Socket bridge_listener(std::uint16_t& port) {
  std::error_code error;
  Socket listener = listen_on_loopback(error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(set_non_blocking(listener));
  port = local_port(listener, error);
  return listener;
}

// A bridge running on its own thread, as the hand-off starts it.
class RunningBridge {
 public:
  // The port is already listening when the constructor returns, even if the thread has not
  // started, because the kernel queues early connections. The thread keeps a pointer to this
  // object, which is why copying is ruled out.
  explicit RunningBridge(std::string document = kDocument, BridgeTimings timings = test_timings()) {
    Socket listener = bridge_listener(port_);
    ended_ = ended_promise_.get_future();
    thread_ = std::thread([this, bridge = ReplayBridge{std::move(listener), kPath, kOrigin, std::move(document)},
                           timings]() mutable {
      serve_replay_bridge(std::move(bridge), timings);
      // Set after serve_replay_bridge has returned, so ended() cannot turn true while a connection
      // is still being served.
      ended_promise_.set_value();
    });
  }
  RunningBridge(const RunningBridge&) = delete;
  RunningBridge& operator=(const RunningBridge&) = delete;
  // A bridge still listening is ended the way a page ends it: by fetching
  // the document.
  ~RunningBridge() {
    if (!ended(0s)) test::exchange(port_, kGoodRequest);
    if (ended(kSafetyWait)) {
      thread_.join();
    } else {
      ADD_FAILURE() << "the bridge did not end";
      // Destroying a joinable std::thread would terminate the whole test program, and joining
      // could block for good.
      thread_.detach();
    }
  }

  std::uint16_t port() const { return port_; }

  // True once the bridge has ended by itself, waiting at most `limit`.
  bool ended(std::chrono::seconds limit = kSafetyWait) {
    return ended_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::uint16_t port_ = 0;
  std::promise<void> ended_promise_;
  std::future<void> ended_;
  std::thread thread_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { bridge_ = std::make_unique<RunningBridge>(); }
  void TearDown() override { bridge_.reset(); }

  std::uint16_t port() const { return bridge_->port(); }
  std::string send(std::string_view bytes) { return test::exchange(port(), bytes); }

  // The bridge is still listening and has not delivered the document yet.
  void expect_document_still_served() { EXPECT_EQ(send(kGoodRequest), document_answer(kDocument)); }

  // One bridge per test, good for one delivery: expect_document_still_served uses it up and has to
  // be the last request of a test.
  std::unique_ptr<RunningBridge> bridge_;
};

TEST_F(BridgeTest, ServesTheDocumentOnceWithAllHeadersThenClosesThePort) {
  EXPECT_EQ(send(kGoodRequest), document_answer(kDocument));
  // Waiting for the end first avoids a race with the closing of the port, which would let late
  // connect by chance.
  ASSERT_TRUE(bridge_->ended());
  LoopbackClient late(port());
  EXPECT_FALSE(late.connected());
  EXPECT_EQ(late.connect_error(), ECONNREFUSED);
}

TEST_F(BridgeTest, RefusesEveryOtherRequestAndKeepsListening) {
  const std::string origin_line = "Origin: " + kOrigin;
  std::string wrong_token = kPath;
  // Picks a character other than the present one, so the token keeps its length and differs in one
  // place: the final f becomes 0.
  wrong_token.back() = wrong_token.back() == '0' ? '1' : '0';
  // Method, path and origin are compared as they stand, with no folding of letter case, no default
  // port and no tolerance for a query or slash after the token.
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"wrong token", request("GET", wrong_token, origin_line)},
      {"token cut short", request("GET", kPath.substr(0, kPath.size() - 1), origin_line)},
      {"token extended", request("GET", kPath + "0", origin_line)},
      {"query after the token", request("GET", kPath + "?x=1", origin_line)},
      {"trailing slash", request("GET", kPath + "/", origin_line)},
      {"prefix only", request("GET", "/replay/", origin_line)},
      {"method in lower case", request("get", kPath, origin_line)},
      {"method in mixed case", request("Get", kPath, origin_line)},
      {"other method", request("POST", kPath, origin_line)},
      {"no Origin header", request("GET", kPath, "")},
      {"empty Origin value", request("GET", kPath, "Origin:")},
      {"origin with trailing slash", request("GET", kPath, "Origin: https://site.example/")},
      {"origin in other letter case", request("GET", kPath, "Origin: https://Site.Example")},
      {"origin with explicit default port", request("GET", kPath, "Origin: https://site.example:443")},
      {"origin of another scheme", request("GET", kPath, "Origin: http://site.example")},
      {"opaque origin", request("GET", kPath, "Origin: null")},
      {"white space before the colon", request("GET", kPath, "Origin : " + kOrigin)},
      {"longer header name", request("GET", kPath, "X-Origin: " + kOrigin)},
      {"name without colon", request("GET", kPath, "Origin " + kOrigin)},
      {"empty request", "\r\n\r\n"},
      {"method only", "GET\r\nOrigin: " + kOrigin + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is the same whatever was wrong, so a page cannot learn whether the token or the
    // origin failed.
    EXPECT_EQ(send(c.request), kRefusalAnswer);
  }
  expect_document_still_served();
}

// A browser may send OPTIONS ahead of its GET; if that counted as delivery, the bridge would be
// gone when the GET comes. The target plays no part, so a wrong token gets the same 204 as the
// right one.
TEST_F(BridgeTest, AnswersPreflightsFromTheSiteOnlyAndTheyDoNotCountAsDelivery) {
  const std::string origin_line = "Origin: " + kOrigin;
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
  } cases[] = {
      {"bridge path", request("OPTIONS", kPath, origin_line), kPreflightAnswer},
      {"root", request("OPTIONS", "/", origin_line), kPreflightAnswer},
      {"wrong token", request("OPTIONS", "/replay/nope", origin_line), kPreflightAnswer},
      {"asterisk", request("OPTIONS", "*", origin_line), kPreflightAnswer},
      {"no target", "OPTIONS\r\n" + origin_line + "\r\n\r\n", kPreflightAnswer},
      {"other origin", request("OPTIONS", kPath, "Origin: https://evil.example"), kRefusalAnswer},
      {"no origin", request("OPTIONS", kPath, ""), kRefusalAnswer},
      {"method in lower case", request("options", kPath, origin_line), kRefusalAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.request), c.answer);
  }
  expect_document_still_served();
}

// Uses preflights, which leave the bridge listening, to see whether a header
// block's origin is recognised as the site's.
TEST_F(BridgeTest, RecognisesTheOriginHeaderLine) {
  // The header name ignores letter case but allows no white space before it or before the colon.
  // The value is trimmed, with U+00A0 and U+3000 counted as white space, and then has to equal the
  // origin. With several Origin lines the last one decides, even when it is empty.
  struct Case {
    const char* name;
    std::string headers;
    bool matches;
  } cases[] = {
      {"plain", "Origin: https://site.example\r\n", true},
      {"name in capitals", "ORIGIN: https://site.example\r\n", true},
      {"name in mixed case", "oRiGiN:https://site.example\r\n", true},
      {"ASCII white space around the value", "Origin: \t https://site.example \t \r\n", true},
      {"Unicode white space around the value", "Origin:\xC2\xA0https://site.example\xE3\x80\x80\r\n", true},
      {"value ends the stream without a line end", "Origin: https://site.example", true},
      {"last of two lines is the site", "Origin: https://evil.example\r\norigin: https://site.example\r\n", true},
      {"last of two lines is another site", "Origin: https://site.example\r\nOrigin: https://evil.example\r\n",
       false},
      {"later line without a value", "Origin: https://site.example\r\nOrigin:\r\n", false},
      {"white space before the colon", "Origin : https://site.example\r\n", false},
      {"white space before the name", " Origin: https://site.example\r\n", false},
      {"two origins in one value", "Origin: https://site.example, https://site.example\r\n", false},
      {"other header only", "Referer: https://site.example/\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "OPTIONS " + kPath + " HTTP/1.1\r\n" + c.headers;
    // Without a final line end the header block ends with the stream.
    bool ends_with_stream = !c.headers.ends_with("\r\n");
    // The case's own line end closes the last header; this one adds the blank line that closes the
    // block.
    if (!ends_with_stream) text += "\r\n";
    LoopbackClient client(port());
    ASSERT_TRUE(client.connected());
    client.send_all(text);
    if (ends_with_stream) client.shutdown_write();
    EXPECT_EQ(client.read_to_end(), c.matches ? kPreflightAnswer : kRefusalAnswer);
  }
  expect_document_still_served();
}

TEST_F(BridgeTest, ClosesWithoutAnAnswerWhenTheRequestCannotBeReadAndKeepsListening) {
  const std::string origin_line = "Origin: " + kOrigin + "\r\n";
  const std::string request_line = "GET " + kPath + " HTTP/1.1\r\n";
  const std::string too_long_request_line =
      "GET " + kPath + " HTTP/1.1 " + std::string(kMaxRequestLineBytes, 'x') + "\r\n";
  const std::string too_long_header = "X-Pad: " + std::string(kMaxHeaderLineBytes, 'p') + "\r\n";
  // Lines of exactly one byte more than allowed, line end included.
  std::string one_over_request_line = "GET " + kPath + " HTTP/1.1 ";
  // The prefix is 4 + 56 + 10 = 70 bytes, so kMaxRequestLineBytes - 71 fill bytes and the 2 of the
  // line end make kMaxRequestLineBytes + 1.
  one_over_request_line += std::string(kMaxRequestLineBytes + 1 - one_over_request_line.size() - 2, 'x') + "\r\n";
  std::string one_over_header = "X-Pad: ";
  one_over_header += std::string(kMaxHeaderLineBytes + 1 - one_over_header.size() - 2, 'p') + "\r\n";
  std::string too_many_headers;
  for (std::size_t i = 0; i < kMaxHeaderLines; ++i) too_many_headers += "X-Line: " + std::to_string(i) + "\r\n";
  // Two kinds of input are mixed here. Unfinished ones end at the read time-out, including bare
  // line feeds, which can close the request line but not the header block; over-long or non-UTF-8
  // ones fail on their content. The bytes C0 AF are an overlong form of a slash, which UTF-8
  // forbids.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header block with bare line feeds", "GET " + kPath + " HTTP/1.1\nOrigin: " + kOrigin + "\n\n"},
      {"nothing at all", ""},
      {"request line never ends", "GET " + kPath},
      {"headers never end", request_line + origin_line},
      {"request line too long", too_long_request_line + origin_line + "\r\n"},
      {"request line one byte over", one_over_request_line + origin_line + "\r\n"},
      {"header line one byte over", request_line + origin_line + one_over_header + "\r\n"},
      {"header line too long", request_line + origin_line + too_long_header + "\r\n"},
      {"one header line too many", request_line + origin_line + too_many_headers + "\r\n"},
      {"request line not UTF-8", "GET " + kPath + " HTTP/1.1\xFF\r\n" + origin_line + "\r\n"},
      {"header line not UTF-8", request_line + origin_line + "X-Name: \xC0\xAF\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient client(port());
    ASSERT_TRUE(client.connected());
    // The sending side stays open on purpose: the end of the stream also closes a header block, so
    // shutting it down would turn the case whose headers never end into a good request and use up
    // the document.
    client.send_all(c.bytes);
    LoopbackClient::End end;
    EXPECT_EQ(client.read_to_end(&end), "");
    // An empty result also comes from a client that gave up waiting, so the kind of end is checked
    // too. Both a plain close and a reset are accepted, as closing with unread input can cause a
    // reset.
    EXPECT_NE(end, LoopbackClient::End::timed_out);
  }
  expect_document_still_served();
}

TEST(BridgeRequests, ServesTheDocumentForEveryWellFormedVariant) {
  const std::string origin_line = "Origin: " + kOrigin + "\r\n";
  // Further words of the request line are ignored; they pad it to the limit.
  std::string longest_request_line = "GET " + kPath + " HTTP/1.1 ";
  longest_request_line += std::string(kMaxRequestLineBytes - longest_request_line.size() - 2, 'x') + "\r\n";
  ASSERT_EQ(longest_request_line.size(), kMaxRequestLineBytes);
  std::string longest_header = "X-Pad: ";
  longest_header += std::string(kMaxHeaderLineBytes - longest_header.size() - 2, 'p') + "\r\n";
  ASSERT_EQ(longest_header.size(), kMaxHeaderLineBytes);
  std::string most_headers = origin_line;
  // Starts at 1 because the Origin line is one of the kMaxHeaderLines.
  for (std::size_t i = 1; i < kMaxHeaderLines; ++i) most_headers += "X-Line: " + std::to_string(i) + "\r\n";
  // White space of several kinds separates the words, and the version is not looked at, so
  // HTTP/1.0 or none at all is served too.
  struct Case {
    const char* name;
    std::string bytes;
    bool end_stream = false;  // end our side after sending
  } cases[] = {
      {"runs of white space, other version word", "GET  " + kPath + "\tHTTP/1.0 extra\r\n" + origin_line + "\r\n"},
      {"no version word", "GET " + kPath + "\r\n" + origin_line + "\r\n"},
      {"Unicode white space between the words", "GET\xC2\xA0" + kPath + "\xE3\x80\x80HTTP/1.1\r\n" + origin_line + "\r\n"},
      {"request line ended by a bare line feed", "GET " + kPath + " HTTP/1.1\n" + origin_line + "\r\n"},
      {"header block ended by the end of the stream", "GET " + kPath + " HTTP/1.1\r\n" + origin_line, true},
      {"longest request line", longest_request_line + origin_line + "\r\n"},
      {"longest header line", "GET " + kPath + " HTTP/1.1\r\n" + origin_line + longest_header + "\r\n"},
      {"most header lines", "GET " + kPath + " HTTP/1.1\r\n" + most_headers + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningBridge bridge;
    LoopbackClient client(bridge.port());
    ASSERT_TRUE(client.connected());
    client.send_all(c.bytes);
    if (c.end_stream) client.shutdown_write();
    EXPECT_EQ(client.read_to_end(), document_answer(kDocument));
  }
}

TEST_F(BridgeTest, ConnectAndCloseLeavesItListening) {
  {
    LoopbackClient client(port());
    ASSERT_TRUE(client.connected());
  }
  {
    // A peer that ends its side at once sends an empty request: refused.
    LoopbackClient client(port());
    ASSERT_TRUE(client.connected());
    client.shutdown_write();
    EXPECT_EQ(client.read_to_end(), kRefusalAnswer);
  }
  expect_document_still_served();
}

TEST_F(BridgeTest, RequestThatTricklesInIsCutAtItsDeadline) {
  // Each byte comes well within the read time-out; only the request's own
  // deadline can end this connection before the client gives up.
  constexpr int kBytes = 60;
  constexpr auto kGap = 50ms;  // kBytes * kGap is three times the request deadline
  LoopbackClient client(port());
  ASSERT_TRUE(client.connected());
  // The 60 bytes of the prefix trickle as well, so the full line would take 120 * 50 ms = 6 s; a
  // deadline of 1 s ends it after about 20 bytes.
  const std::string line = "GET " + kPath + std::string(kBytes, 'x');
  bool cut = false;
  for (char byte : line) {
    if (!client.send_all(std::string(1, byte))) {
      cut = true;
      break;
    }
    std::this_thread::sleep_for(kGap);
    // The bridge sends nothing before it has a whole request, so a readable socket means the
    // connection was closed. A send can still succeed just after the close, hence both checks.
    pollfd entry{client.descriptor(), POLLIN, 0};
    if (::poll(&entry, 1, 0) > 0) {
      cut = true;
      break;
    }
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(client.read_to_end(), "");
  expect_document_still_served();
}

// A delivery that fails halfway does not use up the document: the bridge goes back to listening
// and the second client is served in full.
TEST(BridgeWrites, PeerThatStopsReadingDoesNotHoldTheBridge) {
  // Far more than the loopback buffers hold, so the write must wait.
  const std::string big_document(16 << 20, 'd');
  BridgeTimings timings = test_timings();
  timings.send_timeout = 1s;  // long enough for a busy reader, short enough for the test
  RunningBridge bridge(big_document, timings);
  LoopbackClient stalled(bridge.port());
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send_all(kGoodRequest));
  // The stalled peer never reads; the next client still gets the whole
  // document once the stalled write has timed out.
  const std::string answer = test::exchange(bridge.port(), kGoodRequest);
  // EXPECT_EQ would print 16 MiB of text on a failure; the size is enough to show a cut answer.
  EXPECT_TRUE(answer == document_answer(big_document)) << "got " << answer.size() << " bytes";
}

TEST(BridgeLifetime, EndsAtItsDeadlineAndClosesThePort) {
  BridgeTimings timings = test_timings();
  timings.lifetime = 200ms;
  RunningBridge bridge(kDocument, timings);
  ASSERT_TRUE(bridge.ended());
  LoopbackClient late(bridge.port());
  EXPECT_EQ(late.connect_error(), ECONNREFUSED);
}

TEST(BridgeLifetime, FinishesARequestTakenBeforeTheDeadline) {
  BridgeTimings timings;  // product read time-outs, a short lifetime
  timings.lifetime = 200ms;
  // The listener is set up first so the connection already waits when the
  // bridge starts; it is accepted at once, well before the deadline.
  std::uint16_t port = 0;
  Socket listener = bridge_listener(port);
  LoopbackClient client(port);
  ASSERT_TRUE(client.connected());
  std::thread thread(serve_replay_bridge, ReplayBridge{std::move(listener), kPath, kOrigin, kDocument}, timings);
  // The request leaves 300 ms after the lifetime has run out. The connection has been silent for
  // about 500 ms by then, more than the 300 ms read time-out of test_timings allows, so the
  // default limits are used.
  std::this_thread::sleep_for(timings.lifetime + 300ms);
  client.send_all(kGoodRequest);
  EXPECT_EQ(client.read_to_end(), document_answer(kDocument));
  thread.join();
}

TEST(BridgeLifetime, AcceptFailureEndsTheBridge) {
  std::uint16_t port = 0;
  Socket listener = bridge_listener(port);
  std::error_code error;
  // The listener moves into the bridge, so a second descriptor for the same socket is kept to shut
  // it down from outside.
  Socket second_handle = duplicate(listener, error);
  std::thread thread(serve_replay_bridge, ReplayBridge{std::move(listener), kPath, kOrigin, kDocument},
                     test_timings());
  // A listener that has been shut down fails every accept.
  ASSERT_EQ(::shutdown(second_handle.descriptor(), SHUT_RDWR), 0);
  // The lifetime here is 1 h, so the join returns soon only if the failed accept ends the bridge.
  thread.join();
  second_handle = Socket();
  LoopbackClient late(port);
  EXPECT_EQ(late.connect_error(), ECONNREFUSED);
}

// A connection pair on loopback: `client` and the accepted `server` side.
struct ConnectedPair {
  // The kernel completes the connection before accept is called, so one thread can make both ends.
  // The client is held by pointer because it needs the port, which is known after the listener
  // exists.
  ConnectedPair() {
    std::error_code error;
    listener = listen_on_loopback(error);
    client = std::make_unique<LoopbackClient>(local_port(listener, error));
    server = accept_connection(listener, error);
    EXPECT_TRUE(server.is_open()) << error.message();
  }
  Socket listener;
  std::unique_ptr<LoopbackClient> client;
  Socket server;
};

TEST(HandleBridgeConnection, ReportsTheOutcomeOrTheFailedStage) {
  const std::string origin_line = "Origin: " + kOrigin + "\r\n";
  std::string too_many_headers;
  for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) too_many_headers += "X-Line: " + std::to_string(i) + "\r\n";
  // The error text tells the stages apart: the shorter wording is for the request line, the longer
  // one for the headers. The system's number then gives the cause: 11 is the read time-out, 84 is
  // bytes that are not UTF-8, and 90 is a line or a count over its limit.
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "served", "not served" or the error text
    std::string answer;
  } cases[] = {
      {"document", kGoodRequest, "served", document_answer(kDocument)},
      {"preflight", request("OPTIONS", "/", "Origin: " + kOrigin), "not served", kPreflightAnswer},
      {"refusal", request("GET", "/", ""), "not served", kRefusalAnswer},
      {"nothing sent", "", "无法读取本地回放请求：Resource temporarily unavailable (os error 11)", ""},
      {"request line not UTF-8", "GET /\xFF\r\n\r\n",
       "无法读取本地回放请求：Invalid or incomplete multibyte or wide character (os error 84)", ""},
      {"request line too long", "GET /" + std::string(kMaxRequestLineBytes, 'x') + "\r\n\r\n",
       "无法读取本地回放请求：Message too long (os error 90)", ""},
      {"bare line feeds", "GET " + kPath + " HTTP/1.1\n" + "Origin: " + kOrigin + "\n\n",
       "无法读取本地回放请求头：Resource temporarily unavailable (os error 11)", ""},
      {"header line too long", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeaderLineBytes, 'x') + "\r\n\r\n",
       "无法读取本地回放请求头：Message too long (os error 90)", ""},
      {"too many header lines", "GET / HTTP/1.1\r\n" + too_many_headers + "\r\n",
       "无法读取本地回放请求头：Message too long (os error 90)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair;
    // Requests and answers here fit the loopback buffers, so one thread can
    // play both sides.
    ASSERT_TRUE(pair.client->send_all(c.bytes));
    // The socket is handed over for good; read_to_end below relies on its being closed, since it
    // waits for the end of the stream.
    auto outcome = handle_bridge_connection(std::move(pair.server), kPath, kOrigin, kDocument, test_timings());
    std::string got = !outcome.ok()                                  ? outcome.error()
                      : *outcome == ConnectionOutcome::served ? "served"
                                                                     : "not served";
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(pair.client->read_to_end(), c.answer);
  }
}

TEST(HandleBridgeConnection, DocumentWriteToAPeerThatStopsReadingFails) {
  const std::string big_document(16 << 20, 'd');
  ConnectedPair pair;
  ASSERT_TRUE(pair.client->send_all(kGoodRequest));
  // The client keeps its end open without reading, so the buffers fill and the send time-out of
  // 300 ms ends the write.
  auto outcome = handle_bridge_connection(std::move(pair.server), kPath, kOrigin, big_document, test_timings());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "无法发送本地回放数据：Resource temporarily unavailable (os error 11)");
}

TEST(WriteHttpResponse, WritesTheWireFormatInOrder) {
  // Content-Length and Connection come after the caller's headers, and the line end inside the
  // body counts toward the 6 bytes.
  struct Case {
    const char* name;
    std::vector<ResponseHeader> headers;
    std::string body;
    std::string expected;
  } cases[] = {
      {"no headers, empty body", {}, "", "HTTP/1.1 418 Teapot\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"headers in list order",
       {{"B", "2"}, {"A", "1"}},
       "body\r\n",
       "HTTP/1.1 418 Teapot\r\nB: 2\r\nA: 1\r\nContent-Length: 6\r\nConnection: close\r\n\r\nbody\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair;
    EXPECT_FALSE(write_http_response(pair.server, "418 Teapot", c.headers, c.body));
    // The writer leaves the socket open, so it is closed here to let read_to_end finish.
    pair.server = Socket();
    EXPECT_EQ(pair.client->read_to_end(), c.expected);
  }
}

// Writing to a closed peer raises SIGPIPE by default, which would kill the test program instead of
// returning an error. Which of the two accepted errors comes depends on when the reset is noticed.
TEST(WriteHttpResponse, PeerThatHasGoneAwayGivesAnErrorNotASignal) {
  ConnectedPair pair;
  pair.client->close();
  const std::string body(8 << 20, 'b');
  // The first write may still be taken before the peer's reset arrives.
  std::error_code error;
  for (int attempt = 0; attempt < 3 && !error; ++attempt) error = write_http_response(pair.server, "200 OK", {}, body);
  EXPECT_TRUE(error == std::errc::broken_pipe || error == std::errc::connection_reset) << error.message();
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Two hundred hostile connections of every kind — closed at once, garbage,
// over-long lines, endless headers, wrong tokens, foreign origins — and the
// page's own request afterwards still gets the document.
TEST_F(BridgeTest, SurvivesHostileConnectionsAndStillServesThePage) {
  const std::string long_line(kMaxRequestLineBytes + 10, 'A');
  std::string many_headers = "GET " + kPath + " HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= kMaxHeaderLines; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": 1\r\n";
  many_headers += "Origin: " + kOrigin + "\r\n\r\n";
  // In the garbage entry the explicit length of 16 is 5 + 7 + 4 bytes; without it the string would
  // end at its leading zero byte.
  const std::vector<std::string> hostile = {
      "",  // connects and closes at once
      std::string("\x00\xff\x16\x03\x01garbage\r\n\r\n", 16),
      long_line + "\r\n\r\n",
      "GET " + kPath + " HTTP/1.1\r\nOrigin: " + kOrigin + "\r\nX: " + long_line + "\r\n\r\n",
      many_headers,
      request("GET", "/replay/" + std::string(48, 'f'), "Origin: " + kOrigin),
      request("GET", kPath, "Origin: https://evil.example"),
      request("DELETE", kPath, "Origin: " + kOrigin),
  };
  for (int i = 0; i < 200; ++i) {
    // Eight kinds taken in turn make 25 rounds of each.
    const std::string& bytes = hostile[static_cast<std::size_t>(i) % hostile.size()];
    LoopbackClient client(port());
    ASSERT_TRUE(client.connected()) << "connection " << i;
    // The result is ignored, because the bridge may have hung up on an over-long line before all
    // of it was sent.
    if (!bytes.empty()) client.send_all(bytes);
    // Leaves without reading, so the bridge may also meet a peer that is gone when it answers.
    client.close();
  }
  expect_document_still_served();
}

}  // namespace
}  // namespace korvane
