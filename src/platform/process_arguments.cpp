/*
 * Splits the kernel's NUL-separated copy of the command line into strings.
 */
#include "platform/process_arguments.h"

#include <fstream>
#include <iterator>

namespace korvane {

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline holds the arguments, each ended by a NUL byte.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last argument without its NUL still counts. Empty arguments are kept: "a\0\0b\0" gives
    // "a", "" and "b".
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return arguments;
}

}  // namespace korvane
