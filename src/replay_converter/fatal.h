// Broken internal invariants.
//
// A broken invariant (such as a built-in table that does not parse) is a
// fatal fault of the thread that meets it: the message and its source
// position go to standard error and the thread's work ends abnormally. A
// command running on a pool thread catches FatalFault at its boundary and
// answers its own fixed failure text; nowhere else is it caught.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "replay_converter/source_position.h"

namespace korvane {

class FatalFault : public std::exception {
 public:
  explicit FatalFault(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Writes "<message> at <file>:<line>" to standard error and throws FatalFault.
[[noreturn]] void fatal_fault(std::string_view message,
                              SourcePosition where = SourcePosition::current());

}  // namespace korvane
