// The pages and artwork compiled into the program, and the lookup that
// answers the web view's requests for them under the shell's own URI scheme.
//
// The table is fixed at build time from src-ui/: every file is stored
// brotli-compressed and decompressed again for each request; nothing is
// cached. Nothing is read from disk or the network.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvane {

// Content types by file kind. The text kinds are UTF-8.
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kScriptContentType = "text/javascript; charset=utf-8";
inline constexpr std::string_view kPngContentType = "image/png";
inline constexpr std::string_view kWebpContentType = "image/webp";

// One asset of the table.
struct AssetEntry {
  // The asset's absolute path, such as "/maps/ascent-map.png"; compared
  // exactly, letter case included.
  std::string_view key;
  std::string_view content_type;
  // The file's bytes compressed with brotli, from begin up to end.
  const unsigned char* compressed_begin;
  const unsigned char* compressed_end;
};

// What one request is answered with.
struct ServedAsset {
  std::string key;           // the entry served
  std::string content_type;
  std::string bytes;         // decompressed
};

// Every asset compiled into the program (built from src-ui/ by CMake).
std::span<const AssetEntry> embedded_asset_table();

// The request path as it is looked up: one trailing "/" dropped, then
// percent-escapes decoded (a "%" without two hex digits stays as it is, and
// bytes that are not valid UTF-8 become U+FFFD); an empty path becomes
// "/index.html".
std::string normalize_asset_path(std::string_view request_path);

// The entry that answers `request_path` in `table`: the normalised path
// itself, else that path + ".html", else that path + "/index.html", else
// "/index.html", which the table must hold.
const AssetEntry& find_asset(std::span<const AssetEntry> table, std::string_view request_path);

// Answers a request of the web view from the embedded table. Never fails:
// a path that matches no asset gets the lineup study page, "/index.html".
ServedAsset serve_embedded_asset(std::string_view request_path);

}  // namespace korvane
