/*
 * Pins the base64 encoder to exact output, first for short text and then for binary bytes. Both
 * tests walk a table of inputs and expected texts, and a trace names the failing row.
 */
#include "main/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvane {
namespace {

using namespace std::literals;

struct EncodeCase {
  std::string_view bytes;
  std::string_view expected;
};

TEST(Base64Encode, Rfc4648Vectors) {
  // One leftover byte gives two "=" and two give one. "f" is 0x66: its bits 011001 10 are padded
  // with zeros to the values 25 and 32, which are "Z" and "g".
  const EncodeCase cases[] = {
      {""sv, ""sv},         {"f"sv, "Zg=="sv},     {"fo"sv, "Zm8="sv},         {"foo"sv, "Zm9v"sv},
      {"foob"sv, "Zm9vYg=="sv}, {"fooba"sv, "Zm9vYmE="sv}, {"foobar"sv, "Zm9vYmFy"sv},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(base64_encode(row.bytes), row.expected);
  }
}

TEST(Base64Encode, BinaryBytes) {
  // Must be built before the table and outlive it, since its row only views these bytes. 256 bytes
  // are 85 groups of three and one over, so the text ends in "==".
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);

  // The sv suffix takes the length from the literal, so "\0"sv is one byte and not an empty
  // string.
  const EncodeCase cases[] = {
      {"\0"sv, "AA=="sv},
      {"\0\0\0"sv, "AAAA"sv},
      {"\x00\x10\x83"sv, "ABCD"sv},
      {"\xff\xff\xff"sv, "////"sv},
      {"\xfb\xef\xbe"sv, "++++"sv},  // the two alphabet characters above "9"
      {"\xfb\xff"sv, "+/8="sv},
      {every_byte,
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH"
       "SElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P"
       "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX"
       "2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w=="sv},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::Message() << row.bytes.size() << " bytes");
    EXPECT_EQ(base64_encode(row.bytes), row.expected);
  }
}

}  // namespace
}  // namespace korvane
