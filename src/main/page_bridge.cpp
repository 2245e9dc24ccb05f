#include "main/page_bridge.h"

#include <utility>

#include "main/command_dispatcher.h"

namespace korvane {

void deliver_page_call(std::string name, std::string arguments_json, CommandReply::Sink reply,
                       const CommandHandler& handler) {
  // Copies of a CommandReply share one once-only state, so this copy can
  // still answer after the call has moved into the handler.
  CommandReply answer(std::move(reply));
  CommandCall call{name, CommandArguments(std::move(arguments_json)), answer};
  if (!handler(std::move(call))) answer.reject_text(command_not_found_text(name));
}

}  // namespace korvane
