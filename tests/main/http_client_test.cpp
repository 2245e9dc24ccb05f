/*
 * Drives HttpClient against servers on the loopback address and checks both sides: what the client
 * answers, and what the server recorded of the requests. A failed result means that no usable
 * response arrived; an error status or a broken body still counts as a response, told apart by
 * status and body_complete. A typical test registers replies on the fixture's server, sends, then
 * reads the request log. The certificate test brings its own TLS server, which runs on a thread
 * and reports through an atomic flag.
 */
#include "main/http_client.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main/test_http_server.h"

namespace korvane {
namespace {

using testing::LocalSiteTest;
using testing::RefusingPort;
using testing::Reply;
using testing::SilentListener;

// Long enough for any local answer, short enough that a stalled server ends
// the test quickly.
constexpr std::chrono::milliseconds kShortTimeout{1000};

// A TLS server on 127.0.0.1 for one connection, with a certificate made
// afresh for 127.0.0.1 and signed by itself: a client that verifies
// certificates must refuse it. If the handshake succeeds anyway, the server
// answers like a site would.
class SelfSignedTlsServer {
 public:
  // Builds in an order each step depends on: key, certificate, TLS context, listening socket, and
  // the thread last, because serve_one reads context_ and listener_. The socket already listens
  // when the constructor returns, so a client may connect at once even if the thread has not
  // reached accept.
  SelfSignedTlsServer() {
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows the
    // extension added below.
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    // Valid from an hour ago until a day ahead, so the dates give a client no reason to refuse.
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 86400);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate_, name);
    // The name matches, so only the missing trust can make a client refuse.
    X509_EXTENSION* alt_name =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(certificate_, alt_name, -1);
    X509_EXTENSION_free(alt_name);
    // Signing comes last because the signature covers the fields and the extension set above.
    X509_sign(certificate_, key_, EVP_sha256());

    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate_);
    SSL_CTX_use_PrivateKey(context_, key_);

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname then
    // reads it back for port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
  SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;
  // The thread must be joined before the socket is closed and the OpenSSL objects are freed, since
  // serve_one uses them. The context holds its own references to certificate and key, so the
  // references taken in the constructor are released here as well.
  ~SelfSignedTlsServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes a pending accept
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(context_);
    X509_free(certificate_);
    EVP_PKEY_free(key_);
  }

  int port() const { return port_; }
  bool handshake_completed() const { return handshake_completed_; }

 private:
  // Runs on thread_. It returns without a session when accept fails, which is also how the
  // destructor ends a server that no client reached.
  void serve_one() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    SSL* session = SSL_new(context_);
    SSL_set_fd(session, connection);
    // A client that rejects the certificate breaks off before its last handshake message, so
    // SSL_accept does not return 1 and the flag stays false.
    if (SSL_accept(session) == 1) {
      handshake_completed_ = true;
      char buffer[4096];
      std::string head;
      int count = 0;
      // The request head may come in several reads; the loop ends at the blank line, or when the
      // client closes or an error makes SSL_read answer zero or less.
      while (head.find("\r\n\r\n") == std::string::npos &&
             (count = SSL_read(session, buffer, sizeof buffer)) > 0) {
        head.append(buffer, static_cast<size_t>(count));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      SSL_write(session, reply.data(), static_cast<int>(reply.size()));
      SSL_shutdown(session);
    }
    SSL_free(session);
    ::close(connection);
  }

  EVP_PKEY* key_ = nullptr;
  X509* certificate_ = nullptr;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  // Written by the server thread and read by the test thread, hence atomic.
  std::atomic<bool> handshake_completed_{false};
  std::thread thread_;
};

class HttpClientTest : public LocalSiteTest {
 protected:
  HttpClient client_;
};

TEST(HttpClientPolicy, DefaultTotalTimeoutIsFifteenSeconds) {
  EXPECT_EQ(HttpClient().total_timeout(), std::chrono::seconds(15));
  EXPECT_EQ(HttpClient(kShortTimeout).total_timeout(), kShortTimeout);
}

TEST_F(HttpClientTest, SendsAPlainHttp11GetWithItsOwnHeadersAndTheGivenOnes) {
  server_.on("/path", Reply::ok("body"));
  const Result<HttpResponse> response =
      client_.get(server_.url("/path?a=1&b=%E5"), {{"accept", "application/json"}});
  ASSERT_TRUE(response.ok()) << response.error();
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.request_line, "GET /path?a=1&b=%E5 HTTP/1.1");
  EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_EQ(request.header("User-Agent"), "KorvaneDesktop/0.1");
  EXPECT_EQ(request.header("accept"), "application/json");
  // Nothing else: no default Accept beside the given one, no compression,
  // no cookies.
  EXPECT_EQ(request.headers.size(), 3u);
}

TEST_F(HttpClientTest, AnswersStatusAndBodyBytesUnchanged) {
  // Error statuses are ordinary answers here, not failures. The raw body is built with an explicit
  // length, as a plain literal would end at its zero byte.
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {200, "{\"lineups\":[]}"},
      {200, std::string("raw \xFF\xFE bytes \0 kept", 20)},
      {201, ""},
      {304, ""},
      {404, "not found page"},
      {500, "server error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.on("/answer", Reply{c.status, c.body, {}, Reply::Delivery::kWhole});
    const Result<HttpResponse> response = client_.get(server_.url("/answer"), {});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_TRUE(response->body_complete);
  }
}

TEST_F(HttpClientTest, FollowsRedirectsWithoutKeepingCookies) {
  // The first hop uses a relative Location and the second an absolute one. The cookie is set for
  // the path /, so a client that kept cookies would send it to the next two addresses.
  server_.on("/start", Reply{302, "", {{"Location", "/middle"}, {"Set-Cookie", "session=1; Path=/"}}});
  server_.on("/middle", Reply{301, "moved body", {{"Location", server_.url("/final")}}});
  server_.on("/final", Reply::ok("final body"));
  const Result<HttpResponse> response = client_.get(server_.url("/start"), {});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "final body");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target(), "/final");
  for (const auto& request : requests) EXPECT_FALSE(request.header("Cookie"));
}

TEST_F(HttpClientTest, GivesUpAfterTenRedirects) {
  server_.on("/loop", Reply::redirect("/loop"));
  const Result<HttpResponse> response = client_.get(server_.url("/loop"), {});
  EXPECT_FALSE(response.ok());
  EXPECT_EQ(server_.requests().size(), 11u) << "the first request and ten redirects";
}

TEST_F(HttpClientTest, TenRedirectsAreStillFollowed) {
  // Hops 0 to 9 each redirect to the next number, which makes exactly ten redirects before /hop10
  // answers. Together with the endless loop above this fixes the limit from both sides.
  for (int hop = 0; hop < 10; ++hop) {
    server_.on("/hop" + std::to_string(hop), Reply::redirect("/hop" + std::to_string(hop + 1)));
  }
  server_.on("/hop10", Reply::ok("arrived"));
  const Result<HttpResponse> response = client_.get(server_.url("/hop0"), {});
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "arrived");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  // A gopher address can smuggle any bytes to any port; here it would carry
  // an HTTP request for /smuggled to the test server.
  const std::string gopher = "gopher://127.0.0.1:" + std::to_string(server_.port()) +
                             "/_GET%20/smuggled%20HTTP/1.1%0D%0A%0D%0A";
  // An FTP client would connect and wait for a greeting that never comes.
  const SilentListener ftp_server;
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(ftp_server.port()) + "/catalog";
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"file address", "file:///etc/hostname"},
      {"gopher address", gopher},
      {"ftp address", ftp},
      {"redirect to a file", server_.url("/to-file")},
      {"redirect to gopher", server_.url("/to-gopher")},
      {"redirect to ftp", server_.url("/to-ftp")},
  };
  server_.on("/to-file", Reply::redirect("file:///etc/hostname"));
  server_.on("/to-gopher", Reply::redirect(gopher));
  server_.on("/to-ftp", Reply::redirect(ftp));
  server_.on("/smuggled", Reply::ok("smuggled answer"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<HttpResponse> response = HttpClient(kShortTimeout).get(c.url, {});
    EXPECT_FALSE(response.ok());
    EXPECT_FALSE(ftp_server.connection_arrived());
  }
  for (const auto& request : server_.requests()) EXPECT_NE(request.target(), "/smuggled");
}

TEST_F(HttpClientTest, NoResponseIsAFailure) {
  const RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {
      {"connection refused", refusing.url("/")},
      {"stall before the head", server_.url("/stall")},
      {"redirect to a closed port", server_.url("/away")},
  };
  server_.on("/stall", Reply{200, "late", {}, Reply::Delivery::kStallBeforeHead});
  server_.on("/away",
             Reply::redirect(refusing.url("/gone")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<HttpResponse> response = HttpClient(kShortTimeout).get(c.url, {});
    EXPECT_FALSE(response.ok());
  }
}

// Once the head has arrived the result is ok and keeps its status, even when the connection breaks
// or the timeout passes; only body_complete tells the caller that the body is not whole.
TEST_F(HttpClientTest, BodyThatDoesNotArriveWholeIsMarked) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"cut short", Reply{200, "0123456789", {}, Reply::Delivery::kCutInBody}},
      {"stalled", Reply{200, "0123456789", {}, Reply::Delivery::kStallInBody}},
      {"error status, stalled", Reply{404, "0123456789", {}, Reply::Delivery::kStallInBody}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("/partial", c.reply);
    const Result<HttpResponse> response = HttpClient(kShortTimeout).get(server_.url("/partial"), {});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, c.reply.status);
    EXPECT_FALSE(response->body_complete);
  }
}

TEST_F(HttpClientTest, RefusesAnUntrustedCertificate) {
  SelfSignedTlsServer tls_server;
  const Result<HttpResponse> response =
      client_.get("https://127.0.0.1:" + std::to_string(tls_server.port()) + "/", {});
  EXPECT_FALSE(response.ok());
  // Shows that the client refused during the handshake, not after having sent a request.
  EXPECT_FALSE(tls_server.handshake_completed());
}

TEST_F(HttpClientTest, TakesTheProxyFromTheEnvironment) {
  // The test server plays the proxy; the address asked for is a closed port,
  // so only a request through the proxy can be answered.
  const RefusingPort refusing;
  // A client sends a proxy the absolute address in the request line, so the reply is registered
  // under the whole URL instead of a path.
  const std::string target = refusing.url("/via-proxy");
  server_.on(target, Reply::ok("from the proxy"));
  // The environment belongs to the whole process, so the variable is removed right after the
  // request and before the assertions, which may leave the test early.
  ASSERT_EQ(::setenv("http_proxy", server_.url().c_str(), 1), 0);
  const Result<HttpResponse> response = client_.get(target, {});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->body, "from the proxy");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].request_line, "GET " + target + " HTTP/1.1");
}

TEST_F(HttpClientTest, OneClientServesSeveralThreads) {
  constexpr int kThreads = 4;
  server_.on("/shared", Reply::ok("same answer"));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The threads only count matches and leave the checks to the test thread. They hold references
    // to locals, so they are joined before the counter is read.
    threads.emplace_back([&] {
      const Result<HttpResponse> response = client_.get(server_.url("/shared"), {});
      if (response.ok() && response->body == "same answer") ++answered;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kThreads);
  EXPECT_EQ(server_.requests().size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace korvane
