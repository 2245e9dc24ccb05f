// Base64 encoding with the standard alphabet of RFC 4648 ("+" and "/"),
// "=" padding and no line breaks, as data URLs carry it.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Encodes any bytes, including NUL and bytes above 0x7F.
std::string base64_encode(std::string_view bytes);

}  // namespace korvane
