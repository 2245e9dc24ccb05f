// Small text helpers shared by the converter: placeholder filling for the
// fixed error texts, UTF-8 checks and lossy decoding, and system error texts.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "replay_converter/result.h"

namespace korvane {

// Replaces each "{}" of `pattern`, left to right, with the next argument.
// Surplus placeholders stay as they are; surplus arguments are ignored.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every invalid sequence with U+FFFD the
// way WHATWG and Rust's from_utf8_lossy do (maximal subparts).
std::string utf8_lossy(std::string_view bytes);

// A path as text for messages and summaries: its bytes decoded lossily.
std::string path_text(const std::filesystem::path& path);

// The operating system's description of an errno value, e.g.
// "No such file or directory (os error 2)".
std::string system_error_text(int error_number);

// The description of a std::error_code coming from the filesystem library.
std::string system_error_text(const std::error_code& error);

// The error whose text is `text` (a fixed text ending where the system's
// words go) followed by the description of `error`.
Error system_failure(std::string_view text, const std::error_code& error);

// The extension of a path's last component (trailing slashes ignored): the
// text after its last ".". None when the component is empty, "." or "..",
// holds no ".", or its only "." is its first character. May be empty ("a.").
std::optional<std::string_view> path_extension(std::string_view path);

// Whether the path's extension is "vrf" in any ASCII letter case.
bool has_vrf_extension(std::string_view path);

// ASCII letter-case helpers: only A-Z / a-z change, every other byte stays.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace korvane
