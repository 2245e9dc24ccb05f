// Bytes from the operating system's cryptographic random generator.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace korvane {

// Fills every byte of `out` from the system generator (getrandom(2) on Linux),
// asking again after an interruption or a short read until all are filled.
// Returns the system's error when the generator refuses, which it does not
// in practice; callers treat that as a broken invariant.
[[nodiscard]] std::error_code fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace korvane
