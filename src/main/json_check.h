// A check that a byte buffer holds exactly one well-formed JSON text, without
// building anything: the replay hand-off proves a document is JSON before it
// serves it, and a document may be hundreds of megabytes.
#pragma once

#include <string_view>

namespace korvane {

// Nesting deeper than this is refused, as the stream reader's parser does.
inline constexpr int kMaxJsonDepth = 1024;

// True when `bytes` is one JSON value (of any kind) with only JSON white
// space (space, tab, line feed, carriage return) around it: strings valid
// UTF-8 without raw control characters and with paired surrogate escapes,
// numbers in JSON's grammar and within the range of a double. Uses memory
// proportional to the nesting depth only.
bool is_one_json_text(std::string_view bytes);

}  // namespace korvane
