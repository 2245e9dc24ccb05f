// A check that a byte buffer holds exactly one well-formed JSON text, without
// building anything: the replay hand-off proves a document is JSON before it
// serves it, and a document may be hundreds of megabytes.
#pragma once

#include <string_view>

#include "replay_converter/json_values.h"

namespace korvane {

// True when `bytes` is one JSON value (of any kind) with only JSON white
// space (space, tab, line feed, carriage return) around it: strings valid
// UTF-8 without raw control characters and with paired surrogate escapes,
// numbers in JSON's grammar (any size: each reads as the nearest double), and
// no value deeper than kJsonMaxDepth. These are the rules of the stream
// reader's JsonLineParser, so the two agree on every text. Uses memory
// proportional to the nesting depth only, and no locale.
bool is_one_json_text(std::string_view bytes);

}  // namespace korvane
