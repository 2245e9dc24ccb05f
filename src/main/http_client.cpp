#include "main/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "replay_converter/text.h"

namespace korvane {
namespace {

// libcurl wants its global set-up exactly once, before the first handle; a
// function-local static runs it once even when the first calls race.
CURLcode global_init_result() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// TLS 1.2 at least, 1.3 at most (the two constants are of different enums).
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one request has seen so far. A redirect brings a new head, so the
// fields always describe the latest response.
struct Transfer {
  CURL* handle = nullptr;
  std::string body;
  long head_status = 0;
  bool head_complete = false;
  bool head_has_location = false;

  // True when the latest head is a final response: complete, not an
  // informational 1xx, and not a redirect that the client goes on to follow.
  bool final_head_arrived() const {
    const bool followed_redirect = head_status >= 300 && head_status < 400 && head_has_location;
    return head_complete && head_status >= 200 && !followed_redirect;
  }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins: forget the previous one and its body.
    transfer.head_status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &transfer.head_status);
    transfer.head_complete = false;
    transfer.head_has_location = false;
    transfer.body.clear();
  } else if (starts_with_ignoring_case(line, "location:")) {
    transfer.head_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    transfer.head_complete = true;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    transfer.body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    return 0;  // makes libcurl stop the transfer with a write error
  }
  return size * count;
}

}  // namespace

HttpClient::HttpClient(std::chrono::milliseconds total_timeout) : total_timeout_(total_timeout) {}

Result<HttpResponse> HttpClient::get(const std::string& url,
                                     const std::vector<HttpHeader>& headers) const {
  if (const CURLcode init = global_init_result(); init != CURLE_OK) {
    return make_error(curl_easy_strerror(init));
  }
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return make_error("curl_easy_init failed");

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  for (const HttpHeader& header : headers) {
    const std::string line = header.name + ": " + header.value;
    // Appending answers the list's head; on failure the list so far stays
    // owned here and is freed.
    curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
    if (head == nullptr) return make_error("curl_slist_append failed");
    header_list.release();
    header_list.reset(head);
  }

  Transfer transfer;
  transfer.handle = handle.get();
  CURL* const h = handle.get();
  const std::string user_agent(kHttpUserAgent);

  // Every option is checked: a libcurl that cannot honour one of them must
  // not send a request under a weaker policy.
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, header_list.get());
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
  // No signals: time-outs must work on any thread.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSLVERSION, kTlsVersions);
  set(CURLOPT_PROXY_SSLVERSION, kTlsVersions);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy tunnel's own "200 Connection established" must not pass for the
  // site's answer.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  // Deliberately not set: CURLOPT_PROXY (libcurl then takes proxies from the
  // environment only), any cookie option (the cookie engine stays off), and
  // CURLOPT_ACCEPT_ENCODING (the body arrives as the server sent it).
  if (setup != CURLE_OK) return make_error(curl_easy_strerror(setup));

  const CURLcode outcome = curl_easy_perform(h);
  if (outcome != CURLE_OK && !transfer.final_head_arrived()) {
    return make_error(curl_easy_strerror(outcome));
  }
  HttpResponse response;
  response.status = transfer.head_status;
  if (outcome == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  response.body_complete = outcome == CURLE_OK;
  return response;
}

}  // namespace korvane
