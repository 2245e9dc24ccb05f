/*
 * Builds page addresses and sorts given ones by plain text comparison, without decoding or
 * normalising them. The own-page test is case-sensitive, while the browser test ignores the case
 * of the scheme. The functions share only the page origin and keep no state.
 */
#include "platform/page_address.h"

#include <array>

namespace korvane {

std::string page_address(std::string_view relative_page) {
  std::string address(kPageOrigin);
  address += '/';
  address += relative_page;
  return address;
}

bool is_own_page_address(std::string_view address) {
  if (!address.starts_with(kPageOrigin)) return false;
  const std::string_view rest = address.substr(kPageOrigin.size());
  // "korvane://localhost.evil/" and "korvane://localhost:80/" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool opens_in_default_browser(std::string_view address) {
  for (const char c : address) {
    // Unsigned, as bytes from 0x80 up would be negative in a signed char and be refused as control
    // characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return false;
  }
  std::string_view rest;
  for (const std::string_view scheme : std::array<std::string_view, 2>{"http://", "https://"}) {
    if (address.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = address[i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      same = same && lower == scheme[i];
    }
    if (same) rest = address.substr(scheme.size());
  }
  // A host must follow the scheme: "https:///path" and "https://?x" have none.
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

}  // namespace korvane
