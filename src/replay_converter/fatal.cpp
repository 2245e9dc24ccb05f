/*
 * Reports a broken invariant on standard error, then throws it as a FatalFault.
 */
#include "replay_converter/fatal.h"

#include <cstdio>

namespace korvane {

void fatal_fault(std::string_view message, SourcePosition where) {
  // `%s` needs a terminated string, which a string_view does not promise.
  std::string text(message);
  std::fprintf(stderr, "%s at %s:%u\n", text.c_str(), where.file_name(), static_cast<unsigned>(where.line()));
  std::fflush(stderr);
  throw FatalFault(std::move(text));
}

}  // namespace korvane
