#include "main/command_call.h"

#include <atomic>

#include "replay_converter/json_record.h"
#include "replay_converter/json_values.h"
#include "replay_converter/json_writer.h"
#include "replay_converter/text.h"

namespace korvane {

struct CommandReply::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

CommandReply::CommandReply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void CommandReply::resolve_json(std::string json_value) {
  if (state_->answered.exchange(true)) return;
  state_->sink(true, std::move(json_value));
}

void CommandReply::resolve_text(std::string_view text) { resolve_json(json_string(text)); }

void CommandReply::resolve_null() { resolve_json("null"); }

void CommandReply::reject_text(std::string_view text) {
  if (state_->answered.exchange(true)) return;
  state_->sink(false, json_string(text));
}

void CommandReply::answer(const Result<std::string>& result) {
  if (result.ok()) {
    resolve_text(result.value());
  } else {
    reject_text(result.error());
  }
}

bool CommandReply::answered() const { return state_->answered.load(); }

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  StringSink sink(out);
  JsonWriter<StringSink> writer(sink);
  writer.write_text(text);
  return out;
}

namespace {

constexpr std::string_view kInvalidArguments = "invalid args `{}` for command `{}`: {}";
constexpr std::string_view kMissingKey = "command {} missing required key {}";
constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
constexpr std::string_view kNotValidText = "command {} arguments are not valid UTF-8 text";

Error invalid_argument(const CommandCall& call, std::string_view key, std::string_view reason) {
  return make_error(fill(kInvalidArguments, {key, call.name, reason}));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of the "\uXXXX" escape at `at`, or -1 when there is none.
int escaped_unit(std::string_view json, std::size_t at) {
  if (json.size() - at < 6 || json[at] != '\\' || json[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(json[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// Whether an escape of the JSON text names one half of a surrogate pair
// without the other: no UTF-8 text can hold such a character. Backslashes
// stand only inside strings in valid JSON, so the escapes are found without
// following the strings.
bool has_unpaired_surrogate_escape(std::string_view json) {
  for (std::size_t at = json.find('\\'); at != std::string_view::npos; at = json.find('\\', at)) {
    const int unit = escaped_unit(json, at);
    if (unit < 0) {
      at += 2;  // any other escape, "\\" included
      continue;
    }
    at += 6;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return true;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escaped_unit(json, at);
      if (low < 0xDC00 || low > 0xDFFF) return true;
      at += 6;
    }
  }
  return false;
}

}  // namespace

Result<std::string> take_text_argument(const CommandCall& call, std::string_view key) {
  const auto* object_text = std::get_if<std::string>(&call.arguments);
  if (object_text == nullptr) {
    return invalid_argument(call, key, fill(kBytesPayload, {call.name, key}));
  }
  JsonLineParser parser;
  auto root = parser.parse(*object_text);
  // Arguments that are no text at all hold no key worth naming as missing.
  if (!root.ok() && (!is_valid_utf8(*object_text) || has_unpaired_surrogate_escape(*object_text))) {
    return invalid_argument(call, key, fill(kNotValidText, {call.name}));
  }
  std::optional<JsonValue> value;
  if (root.ok()) value = json_member(*root, key);
  if (!value) return invalid_argument(call, key, fill(kMissingKey, {call.name, key}));
  if (auto text = json_text(*value)) return std::string(*text);
  return invalid_argument(call, key, fill("invalid type: {}, expected a string", {describe_json_kind(*value)}));
}

}  // namespace korvane
