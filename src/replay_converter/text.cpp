/*
 * Does byte-level text work for messages and paths, keeping no state between calls. One decoder
 * step, utf8_sequence, serves both the validity check, which stops at the first invalid sequence,
 * and the lossy decoder, which replaces it and goes on. Errno texts are composed in one overload,
 * which the std::error_code overload and system_failure reach in turn. The extension functions
 * return or compare views into the caller's path, so that path must outlive the result.
 */
#include "replay_converter/text.h"

#include <cstring>
#include <string.h>

namespace korvane {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    std::size_t hole = pattern.find("{}", pos);
    // With no argument left, the rest is copied unchanged: "a{}b{}" with the single argument "x"
    // gives "axb{}".
    if (hole == std::string_view::npos || next == args.end()) {
      out.append(pattern.substr(pos));
      break;
    }
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    // The search goes on in the pattern, not in the output, so a "{}" inside an argument is never
    // filled.
    pos = hole + 2;
  }
  return out;
}

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when it is invalid.
// On an invalid sequence, `*bad` receives the length of its maximal subpart
// (at least 1), which is what a lossy decoder replaces with one U+FFFD.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t* bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the second byte's range narrows: the raised lower bounds after E0 and F0 bar overlongs,
  // the lowered upper bounds after ED and F4 bar surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // k counts the bytes accepted so far, lead included: E2 82 41 stops at k = 2, so two bytes are
  // reported bad and 41 is decoded afresh.
  std::size_t k = 1;
  for (; k < need; ++k) {
    if (i + k >= s.size()) break;
    unsigned char b = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (k == need) return need;
  *bad = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(bytes, i, &bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string system_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message pointer, which may or may not be `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  // The text is copied here because message may point into buffer, which ends with this call.
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string system_error_text(const std::error_code& error) {
  // Only in these categories is the value an errno; another category's number would get an
  // unrelated text.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return system_error_text(error.value());
  }
  return error.message();
}

Error system_failure(std::string_view text, const std::error_code& error) {
  return make_error(std::string(text) + system_error_text(error));
}

std::optional<std::string_view> path_extension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A leading dot starts no extension, so a file named just ".vrf" fails has_vrf_extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool has_vrf_extension(std::string_view path) {
  auto extension = path_extension(path);
  return extension && ascii_iequals(*extension, "vrf");
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folding copies of the two bytes compares without allocating lowered strings.
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace korvane
