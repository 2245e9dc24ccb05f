#include "main/replay_bridge.h"

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "replay_converter/text.h"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

// Error texts of one connection, by stage; the system's text follows each.
constexpr std::string_view kConfigureChannelFailed = "无法配置本地回放通道：";
constexpr std::string_view kReadRequestFailed = "无法读取本地回放请求：";
constexpr std::string_view kReadHeaderFailed = "无法读取本地回放请求头：";
constexpr std::string_view kSendDocumentFailed = "无法发送本地回放数据：";
constexpr std::string_view kSendPreflightFailed = "无法回应本地回放预检：";
constexpr std::string_view kSendRefusalFailed = "无法拒绝无效的本地回放请求：";

// Length in bytes of the Unicode white-space character (the White_Space
// property) that `text` starts with, or 0. `text` is valid UTF-8.
std::size_t leading_white_space(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
  if (text.size() >= 2 && first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (text.size() < 3) return 0;
  unsigned char second = byte(1), third = byte(2);
  if (first == 0xE1 && second == 0x9A && third == 0x80) return 3;  // U+1680
  if (first == 0xE2 && second == 0x80 &&
      (third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (first == 0xE2 && second == 0x81 && third == 0x9F) return 3;  // U+205F
  if (first == 0xE3 && second == 0x80 && third == 0x80) return 3;  // U+3000
  return 0;
}

// The same for the character that `text` ends with. In valid UTF-8 the last
// one, two or three bytes start a character only when they are one.
std::size_t trailing_white_space(std::string_view text) {
  for (std::size_t length = 1; length <= std::min<std::size_t>(3, text.size()); ++length) {
    if (leading_white_space(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
  return text;
}

// The first two words of a request line, split at runs of white space; a
// missing word is empty.
struct RequestLine {
  std::string_view method;
  std::string_view target;
};

RequestLine split_request_line(std::string_view line) {
  std::string_view words[2];
  for (std::string_view& word : words) {
    while (std::size_t n = leading_white_space(line)) line.remove_prefix(n);
    std::size_t end = 0;
    while (end < line.size() && leading_white_space(line.substr(end)) == 0) ++end;
    word = line.substr(0, end);
    line.remove_prefix(end);
  }
  return {words[0], words[1]};
}

// The value of an Origin header line: the name before the first ":" must be
// exactly "origin" in any letter case; the value is trimmed of white space
// (the line's CR LF included).
std::optional<std::string_view> origin_header_value(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !ascii_iequals(line.substr(0, colon), "origin")) return std::nullopt;
  return trim_white_space(line.substr(colon + 1));
}

// Compares a request target with the secret path without stopping at the
// first differing byte, so that the time taken tells nothing about how much
// of the token a guess got right. Only the lengths, which are no secret,
// decide the work done.
bool same_as_secret(std::string_view guess, std::string_view secret) {
  unsigned difference = guess.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned char guessed = i < guess.size() ? static_cast<unsigned char>(guess[i]) : 0;
    difference |= guessed ^ static_cast<unsigned char>(secret[i]);
  }
  return difference == 0;
}

// Reads request lines through a fixed buffer. Every read must find data
// within the read time-out, and the whole request must arrive before the
// request's own deadline.
class RequestReader {
 public:
  RequestReader(const Socket& socket, Clock::time_point give_up_at, std::chrono::milliseconds read_timeout)
      : socket_(socket), give_up_at_(give_up_at), read_timeout_(read_timeout) {}

  // Reads the bytes up to and including the next line feed, or up to the end
  // of the stream (then `line` may be empty). A line longer than `max_bytes`
  // or one that is not valid UTF-8 is an error.
  std::error_code read_line(std::string& line, std::size_t max_bytes) {
    line.clear();
    for (;;) {
      if (begin_ == end_) {
        if (std::error_code error = fill()) return error;
        if (begin_ == end_) break;  // end of the stream
      }
      const char* start = buffer_.data() + begin_;
      std::size_t available = end_ - begin_;
      const void* line_feed = std::memchr(start, '\n', available);
      std::size_t take = line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) + 1
                                   : available;
      if (line.size() + take > max_bytes) return std::make_error_code(std::errc::message_size);
      line.append(start, take);
      begin_ += take;
      if (line_feed) break;
    }
    if (!is_valid_utf8(line)) return std::make_error_code(std::errc::illegal_byte_sequence);
    return {};
  }

 private:
  std::error_code fill() {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up_at_ - Clock::now());
    if (left.count() <= 0) return std::make_error_code(std::errc::resource_unavailable_try_again);
    if (std::error_code error = wait_until_readable(socket_, std::min(read_timeout_, left))) return error;
    std::error_code error;
    std::size_t got = receive_some(socket_, buffer_, error);
    if (error) return error;
    begin_ = 0;
    end_ = got;
    return {};
  }

  const Socket& socket_;
  Clock::time_point give_up_at_;
  std::chrono::milliseconds read_timeout_;
  std::array<char, kRequestReadBufferBytes> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

std::error_code write_http_response(const Socket& connection, std::string_view status,
                                    std::span<const ResponseHeader> headers, std::string_view body) {
  const std::string content_length = std::to_string(body.size());
  std::vector<std::string_view> pieces;
  pieces.reserve(4 * headers.size() + 10);
  pieces.insert(pieces.end(), {"HTTP/1.1 ", status, "\r\n"});
  for (const ResponseHeader& header : headers) pieces.insert(pieces.end(), {header.name, ": ", header.value, "\r\n"});
  pieces.insert(pieces.end(), {"Content-Length: ", content_length, "\r\n", "Connection: close\r\n", "\r\n", body});

  // All pieces go out in gathering writes, so the answer head does not trickle
  // out in small packets and the body is never copied.
  std::span<std::string_view> rest(pieces);
  for (;;) {
    while (!rest.empty() && rest.front().empty()) rest = rest.subspan(1);
    if (rest.empty()) return {};
    std::error_code error;
    std::size_t sent = send_some(connection, rest, error);
    if (error) return error;
    // A write that takes nothing would never finish.
    if (sent == 0) return std::make_error_code(std::errc::io_error);
    while (sent > 0) {
      std::size_t from_front = std::min(sent, rest.front().size());
      rest.front().remove_prefix(from_front);
      sent -= from_front;
      if (rest.front().empty()) rest = rest.subspan(1);
    }
  }
}

Result<ConnectionOutcome> handle_bridge_connection(Socket connection, std::string_view bridge_path,
                                                   std::string_view allowed_origin,
                                                   std::string_view replay_bytes,
                                                   const BridgeTimings& timings) {
  const Clock::time_point give_up_at = Clock::now() + timings.request_deadline;
  if (std::error_code error = set_io_timeouts(connection, timings.read_timeout, timings.send_timeout)) {
    return system_failure(kConfigureChannelFailed, error);
  }
  std::error_code error;
  // Requests are read on a second handle and answers written on the first;
  // both are closed when this function returns, whatever the path.
  Socket reading = duplicate(connection, error);
  if (error) return system_failure(kReadRequestFailed, error);
  RequestReader reader(reading, give_up_at, timings.read_timeout);

  std::string request_line;
  if ((error = reader.read_line(request_line, kMaxRequestLineBytes))) return system_failure(kReadRequestFailed, error);

  // The header block ends at a line that is exactly CR LF, or at the end of
  // the stream; a bare LF line does not end it.
  std::optional<std::string> origin;
  std::string line;
  for (std::size_t count = 0;;) {
    if ((error = reader.read_line(line, kMaxHeaderLineBytes))) return system_failure(kReadHeaderFailed, error);
    if (line.empty() || line == "\r\n") break;
    if (++count > kMaxHeaderLines) return system_failure(kReadHeaderFailed, std::make_error_code(std::errc::message_size));
    // A later Origin line replaces an earlier one.
    if (auto value = origin_header_value(line)) origin.emplace(*value);
  }

  const RequestLine request = split_request_line(request_line);
  const bool origin_matches = origin && *origin == allowed_origin;
  const bool target_matches = same_as_secret(request.target, bridge_path);

  const std::array<ResponseHeader, 7> document_headers{{
      {"Access-Control-Allow-Origin", allowed_origin},
      {"Access-Control-Allow-Methods", "GET, OPTIONS"},
      {"Access-Control-Allow-Headers", "Content-Type"},
      {"Access-Control-Allow-Private-Network", "true"},
      {"Vary", "Origin"},
      {"Cache-Control", "no-store"},
      {"Content-Type", "application/json; charset=utf-8"},
  }};
  // The preflight carries the first six, the common headers.
  const std::span<const ResponseHeader> common_headers(document_headers.data(), 6);

  if (request.method == "GET" && target_matches && origin_matches) {
    if ((error = write_http_response(connection, "200 OK", document_headers, replay_bytes))) {
      return system_failure(kSendDocumentFailed, error);
    }
    return ConnectionOutcome::served;
  }
  if (request.method == "OPTIONS" && origin_matches) {
    if ((error = write_http_response(connection, "204 No Content", common_headers, ""))) {
      return system_failure(kSendPreflightFailed, error);
    }
    return ConnectionOutcome::not_served;
  }
  const ResponseHeader refusal_headers[] = {{"Cache-Control", "no-store"}};
  if ((error = write_http_response(connection, "403 Forbidden", refusal_headers, "Forbidden"))) {
    return system_failure(kSendRefusalFailed, error);
  }
  return ConnectionOutcome::not_served;
}

namespace {

struct LiveBridges {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;
};

LiveBridges& live_bridges() {
  static LiveBridges live;
  return live;
}

}  // namespace

BridgeTicket::BridgeTicket() {
  std::lock_guard lock(live_bridges().mutex);
  ++live_bridges().count;
}

BridgeTicket::BridgeTicket(BridgeTicket&& other) noexcept { other.held_ = false; }

BridgeTicket::~BridgeTicket() {
  if (!held_) return;
  LiveBridges& live = live_bridges();
  std::lock_guard lock(live.mutex);
  if (--live.count == 0) live.ended.notify_all();
}

void wait_for_replay_bridges() {
  LiveBridges& live = live_bridges();
  std::unique_lock lock(live.mutex);
  live.ended.wait(lock, [&] { return live.count == 0; });
}

void serve_replay_bridge(ReplayBridge bridge, BridgeTimings timings) {
  const Clock::time_point deadline = Clock::now() + timings.lifetime;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    std::error_code error;
    Socket connection = accept_connection(bridge.listener, error);
    if (error == std::errc::operation_would_block) {
      // Sleep until a connection arrives, but no longer than the poll
      // interval or the time left, so that an arriving connection is taken
      // at once and the deadline is still looked at regularly.
      auto wait = std::min(timings.poll_interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
      error = wait_until_readable(bridge.listener, wait);
      if (error && error != std::errc::resource_unavailable_try_again) std::this_thread::sleep_for(wait);
      continue;
    }
    // Any other accept failure means the listener is unusable.
    if (error) break;
    // A failed connection is dropped with its text; the bridge listens on.
    auto outcome = handle_bridge_connection(std::move(connection), bridge.bridge_path, bridge.allowed_origin,
                                            bridge.replay_bytes, timings);
    if (outcome.ok() && *outcome == ConnectionOutcome::served) break;
  }
  // Leaving closes the listener and frees the path, the origin and the bytes.
}

}  // namespace korvane
