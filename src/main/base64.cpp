/*
 * Packs each three input bytes into a 24-bit group and cuts it into four 6-bit alphabet indexes,
 * then pads a shorter last group.
 */
#include "main/base64.h"

#include <cstddef>
#include <cstdint>

namespace korvane {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps bytes above 0x7F from sign-extending into the group's other
  // bits.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };

  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += kAlphabet[group >> 6 & 0x3F];
    out += kAlphabet[group & 0x3F];
  }

  // One or two bytes left: a last group padded with "=".
  std::size_t left = bytes.size() - i;
  if (left == 1) {
    // The missing bytes count as zero bits: "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    std::uint32_t group = byte(i) << 16;
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += "==";
  } else if (left == 2) {
    std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += kAlphabet[group >> 6 & 0x3F];
    out += '=';
  }
  return out;
}

}  // namespace korvane
