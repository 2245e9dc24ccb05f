// Every limit the program sets on outside input (the replay parser and its
// exports, files named by the pages, the loopback bridge's peers, the product
// web site), in one place. README.md lists what each means for a user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/input_limits.h"  // kPipeGraceAfterExit: the parser's output streams after it exits

namespace korvane {

// --- The replay parser and its exports ---

// The longest line of events.ndjson or movement.ndjson (and of any line
// stream read with line_reader.h), counted without its line end. A longer
// line fails with the read error text of its line instead of growing the
// buffer without bound.
inline constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

// The program's one nesting limit for JSON, shared by every parser and by the
// hand-off's check: a value counts itself and each container around it, and
// no value may stand deeper than this (a value inside 1023 containers is the
// deepest allowed). It is simdjson's own default depth.
inline constexpr int kJsonMaxDepth = 1024;

// How much of each of the parser's output streams is kept: only the last
// line of standard error is ever read, and a parser that writes without end
// must not exhaust memory. A last line longer than this keeps its end.
inline constexpr std::size_t kSidecarOutputTailBytes = 64 * 1024;

// --- The replay hand-off and its loopback bridge ---

// A document to hand off must hold at least one byte and at most 512 MiB.
// The whole document stays in memory while its bridge lives, so this bounds
// what one hand-off can hold.
inline constexpr std::uintmax_t kMaxReplayDocumentBytes = 536'870'912;

// How long the bridge waits for a page to fetch the document.
inline constexpr std::chrono::milliseconds kBridgeLifetime = std::chrono::seconds(600);
// Each read of a request must find data within this time.
inline constexpr std::chrono::milliseconds kRequestReadTimeout = std::chrono::seconds(3);
// The whole request of one connection must arrive within this time, so that
// a peer sending a byte now and then cannot hold the bridge.
inline constexpr std::chrono::milliseconds kRequestDeadline = std::chrono::seconds(10);
// A write to a peer that stops reading fails after waiting this long.
inline constexpr std::chrono::milliseconds kResponseSendTimeout = std::chrono::seconds(10);
// The longest request line and header line, line feed included; a browser's
// are far shorter. A longer line closes the connection without an answer.
inline constexpr std::size_t kMaxRequestLineBytes = 8192;
inline constexpr std::size_t kMaxHeaderLineBytes = 8192;
// The most header lines one request may carry (the empty line not counted);
// one more closes the connection without an answer.
inline constexpr std::size_t kMaxHeaderLines = 100;

// --- The product web site ---

// The whole of one web request, redirects included.
inline constexpr std::chrono::milliseconds kHttpTotalTimeout = std::chrono::seconds(15);
// The most redirects one web request follows.
inline constexpr long kHttpMaxRedirects = 10;

}  // namespace korvane
