#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace korvane {
namespace {

// Counts the zero bytes; in random data about one byte in 256 is zero.
std::size_t zero_bytes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(to), 0));
}

TEST(FillRandomBytes, FillsEveryPartOfRequestsSmallAndLarge) {
  struct Case {
    const char* name;
    std::size_t size;
  } cases[] = {
      {"one token", 24},
      {"one page", 4096},
      // More than one system call hands out (32 MiB - 1), so the rest must be asked for again.
      {"beyond one call", (40u << 20) + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(c.size, 0);
    ASSERT_FALSE(fill_random_bytes(bytes));
    // Each quarter, and the very end, must have been written: untouched
    // stretches would stay all zero.
    const std::size_t quarter = c.size / 4;
    for (std::size_t part = 0; part < 4; ++part) {
      EXPECT_LT(zero_bytes(bytes, part * quarter, (part + 1) * quarter), quarter / 2 + 1) << "quarter " << part;
    }
    const std::size_t tail = std::min<std::size_t>(c.size, 16);
    EXPECT_LT(zero_bytes(bytes, c.size - tail, c.size), tail) << "the last bytes";
  }
}

TEST(FillRandomBytes, TwoDrawsDiffer) {
  std::array<std::uint8_t, 24> first{}, second{};
  ASSERT_FALSE(fill_random_bytes(first));
  ASSERT_FALSE(fill_random_bytes(second));
  EXPECT_NE(first, second);
}

TEST(FillRandomBytes, EmptyRequestSucceeds) {
  EXPECT_FALSE(fill_random_bytes(std::span<std::uint8_t>()));
}

}  // namespace
}  // namespace korvane
