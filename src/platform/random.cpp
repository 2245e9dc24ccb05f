#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace korvane {

std::error_code fill_random_bytes_from(RandomSource source, std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A signal may cut a large request short (and older kernels hand out at
    // most 32 MiB - 1 bytes per call), so keep asking for the rest.
    ssize_t got = source(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

std::error_code fill_random_bytes(std::span<std::uint8_t> out) { return fill_random_bytes_from(::getrandom, out); }

}  // namespace korvane
