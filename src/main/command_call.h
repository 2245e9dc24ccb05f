// One page call of a desktop command as the window delivers it: the command
// name, the page's arguments and the reply that answers the page's promise
// exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "replay_converter/result.h"

namespace korvane {

// Answers one page call. The sink receives (resolved?, JSON value text) once;
// every later answer is ignored. Copies share the same once-only state, so a
// call can move between threads freely.
class CommandReply {
 public:
  using Sink = std::function<void(bool resolved, std::string json_value)>;

  explicit CommandReply(Sink sink);

  // Resolves the promise with a JSON value text.
  void resolve_json(std::string json_value);
  // Resolves with a text, sent as a JSON string.
  void resolve_text(std::string_view text);
  // Resolves with null.
  void resolve_null();
  // Rejects with a text, sent as a JSON string, unchanged.
  void reject_text(std::string_view text);
  // Resolves with a text or rejects with the error text.
  void answer(const Result<std::string>& result);

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The page's arguments: the JSON object text it passed, or a raw binary body.
using CommandArguments = std::variant<std::string, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  CommandArguments arguments;
  CommandReply reply;
};

// The text of `key` in the call's argument object, or the invalid-argument
// text "invalid args `{key}` for command `{name}`: {reason}".
Result<std::string> take_text_argument(const CommandCall& call, std::string_view key);

// The JSON text of a string value (quotes and escapes), as answers carry it.
std::string json_string(std::string_view text);

}  // namespace korvane
