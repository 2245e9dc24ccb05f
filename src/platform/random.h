// Bytes from the operating system's cryptographic random generator.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace korvane {

// Fills every byte of `out` from the system generator (getrandom(2) on Linux),
// asking again after an interruption or a short read until all are filled.
// Returns the system's error when the generator refuses, which it does not
// in practice; callers treat that as a broken invariant.
[[nodiscard]] std::error_code fill_random_bytes(std::span<std::uint8_t> out);

// The same over any source with getrandom's contract, so that tests can hand
// out short reads and interruptions.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned flags);
[[nodiscard]] std::error_code fill_random_bytes_from(RandomSource source, std::span<std::uint8_t> out);

}  // namespace korvane
