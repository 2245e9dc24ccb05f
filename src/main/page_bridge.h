// The host side of a page call: turns one message from a page into a
// CommandCall for the command handler, and answers the call itself when the
// handler does not know the name.
#pragma once

#include <functional>
#include <string>

#include "main/command_call.h"

namespace korvane {

// Returns whether it handled (consumed) the call; see command_dispatcher.h.
using CommandHandler = std::function<bool(CommandCall)>;

// Hands the call `name` with the argument object `arguments_json` to
// `handler`. When the handler reports the call as not handled, `reply`
// receives the rejection command_not_found_text(name). The reply sink may be
// called later from another thread (asynchronous commands), exactly once.
void deliver_page_call(std::string name, std::string arguments_json, CommandReply::Sink reply,
                       const CommandHandler& handler);

}  // namespace korvane
