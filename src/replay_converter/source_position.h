// The source position of a call, for the messages of fatal stops.
//
// std::source_location needs a compiler builtin that clang gained only in
// version 15; with clang 14 (the fuzz build's compiler) libstdc++ leaves the
// type out. Then the same two facts come from __builtin_FILE and
// __builtin_LINE. Remove this shim once the fuzz build's clang is 15 or later.
#pragma once

#include <source_location>

namespace korvane {

#if defined(__cpp_lib_source_location)
using SourcePosition = std::source_location;
#else
class SourcePosition {
 public:
  static constexpr SourcePosition current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    SourcePosition where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

}  // namespace korvane
