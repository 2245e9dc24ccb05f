// The one HTTPS client of the process: blocking GET requests through libcurl.
//
// Policy, fixed for every request: a total time-out, the user agent
// "KorvaneDesktop/0.1", redirects followed up to a limit, proxies only from
// the environment, HTTP/1.1 only, TLS 1.2 or 1.3 with certificate and host
// name verification, no cookies, and only http and https (redirects too).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/input_limits.h"
#include "replay_converter/result.h"

namespace korvane {

inline constexpr std::string_view kHttpUserAgent = "KorvaneDesktop/0.1";

struct HttpHeader {
  std::string name;
  std::string value;
};

// The final response after redirects.
struct HttpResponse {
  long status = 0;
  // The body bytes as received, undecoded.
  std::string body;
  // False when the head arrived but the body did not arrive whole (the
  // connection broke or the time-out struck while the body was coming).
  bool body_complete = true;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds total_timeout = kHttpTotalTimeout);

  // Sends one GET with `headers` besides the client's own (host, user agent)
  // and waits for the answer. The error means that no final response
  // arrived (name resolution, connection, TLS, time-out, a refused scheme,
  // too many redirects); its text is libcurl's description, for diagnostics
  // only. Safe to call from any thread: every call uses its own handle.
  Result<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers) const;

  std::chrono::milliseconds total_timeout() const { return total_timeout_; }

 private:
  std::chrono::milliseconds total_timeout_;
};

}  // namespace korvane
