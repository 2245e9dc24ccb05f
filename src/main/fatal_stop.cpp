#include "main/fatal_stop.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

std::string fatal_stop_message(std::string_view text, std::string_view description,
                               const SourcePosition& where) {
  std::string message(text);
  message += ": ";
  message += description;
  message += " at ";
  message += where.file_name();
  message += ':';
  message += std::to_string(where.line());
  return message;
}

void fatal_stop(std::string_view text, std::string_view description, SourcePosition where) {
  const std::string message = fatal_stop_message(text, description, where);
  std::fprintf(stderr, "%s\n", message.c_str());
  end_process(kFatalExitStatus);
}

void end_process(int status) {
  std::fflush(nullptr);
  // Worker threads (a conversion, a waiting hand-off bridge) may still run;
  // exiting without destructors keeps them from meeting torn-down objects.
  std::_Exit(status);
}

}  // namespace korvane
