// The process's command-line arguments as the operating system hands them
// over, read afresh at every call.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// Every argument, the program itself first, as raw bytes. Empty when the
// arguments cannot be read.
std::vector<std::string> process_arguments();

}  // namespace korvane
