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

Error invalid_argument(const CommandCall& call, std::string_view key, std::string_view reason) {
  return make_error(fill(kInvalidArguments, {key, call.name, reason}));
}

}  // namespace

Result<std::string> take_text_argument(const CommandCall& call, std::string_view key) {
  const auto* object_text = std::get_if<std::string>(&call.arguments);
  if (object_text == nullptr) {
    return invalid_argument(call, key, fill(kBytesPayload, {call.name, key}));
  }
  JsonLineParser parser;
  auto root = parser.parse(*object_text);
  std::optional<JsonValue> value;
  if (root.ok()) value = json_member(*root, key);
  if (!value) return invalid_argument(call, key, fill(kMissingKey, {call.name, key}));
  if (auto text = json_text(*value)) return std::string(*text);
  return invalid_argument(call, key, fill("invalid type: {}, expected a string", {describe_json_kind(*value)}));
}

}  // namespace korvane
