#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvane {
namespace {

// Counts the zero bytes; in random data about one byte in 256 is zero.
std::size_t zero_bytes(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(to), 0));
}

TEST(FillRandomBytes, FillsEveryPartOfSmallAndLargeRequests) {
  for (std::size_t size : {std::size_t{24}, std::size_t{4096}, (std::size_t{40} << 20) + 3}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size, 0);
    ASSERT_FALSE(fill_random_bytes(bytes));
    // Each quarter, and the very end, must have been written: untouched
    // stretches would stay all zero.
    const std::size_t quarter = size / 4;
    for (std::size_t part = 0; part < 4; ++part) {
      EXPECT_LT(zero_bytes(bytes, part * quarter, (part + 1) * quarter), quarter / 2 + 1) << "quarter " << part;
    }
    EXPECT_LT(zero_bytes(bytes, size - 16, size), 16u) << "the last bytes";
  }
}

TEST(FillRandomBytes, TwoDrawsDiffer) {
  std::array<std::uint8_t, 24> first{}, second{};
  ASSERT_FALSE(fill_random_bytes(first));
  ASSERT_FALSE(fill_random_bytes(second));
  EXPECT_NE(first, second);
}

TEST(FillRandomBytes, EmptyRequestSucceeds) { EXPECT_FALSE(fill_random_bytes(std::span<std::uint8_t>())); }

// A source that hands out 5 bytes (counting up) per call and is interrupted
// on every other call.
std::uint8_t next_byte = 0;
int calls = 0;
ssize_t short_and_interrupted(void* buffer, std::size_t length, unsigned) {
  if (++calls % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  std::size_t n = std::min<std::size_t>(length, 5);
  for (std::size_t i = 0; i < n; ++i) static_cast<std::uint8_t*>(buffer)[i] = next_byte++;
  return static_cast<ssize_t>(n);
}

ssize_t failing(void*, std::size_t, unsigned) {
  errno = ENOSYS;
  return -1;
}

TEST(FillRandomBytesFrom, AsksAgainAfterShortReadsAndInterruptions) {
  next_byte = 1;
  calls = 0;
  std::array<std::uint8_t, 24> bytes{};
  ASSERT_FALSE(fill_random_bytes_from(short_and_interrupted, bytes));
  for (std::size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i + 1) << "byte " << i;
}

TEST(FillRandomBytesFrom, ReportsTheSourcesError) {
  std::array<std::uint8_t, 24> bytes{};
  EXPECT_EQ(fill_random_bytes_from(failing, bytes), std::errc::function_not_supported);
}

}  // namespace
}  // namespace korvane
