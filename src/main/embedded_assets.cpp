#include "main/embedded_assets.h"

#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "replay_converter/fatal.h"
#include "replay_converter/text.h"

namespace korvane {

namespace {

constexpr std::string_view kFallbackKey = "/index.html";

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// "%" and two hex digits become that byte; any other "%" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      std::optional<int> high = hex_value(text[i + 1]);
      std::optional<int> low = hex_value(text[i + 2]);
      if (high && low) {
        bytes += static_cast<char>(*high << 4 | *low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

const AssetEntry* find_key(std::span<const AssetEntry> table, std::string_view key) {
  for (const AssetEntry& entry : table) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// The table's bytes come from our own build, so a stream that does not
// decode is a broken program, not a bad request.
std::string decompress(const AssetEntry& entry) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) fatal_fault("cannot create a brotli decoder");

  const std::uint8_t* next_in = entry.compressed_begin;
  std::size_t available_in = static_cast<std::size_t>(entry.compressed_end - entry.compressed_begin);
  std::string bytes;
  // Images barely shrink, so their decoded size is close to this.
  bytes.reserve(available_in);
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // No output buffer of our own: the decoder keeps the output, and we take
    // it out piece by piece, as the table does not record decoded sizes.
    std::size_t available_out = 0;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                           nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      std::size_t size = 0;
      const std::uint8_t* piece = BrotliDecoderTakeOutput(decoder.get(), &size);
      bytes.append(reinterpret_cast<const char*>(piece), size);
    }
  }
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    fatal_fault("embedded asset " + std::string(entry.key) + " is not a whole brotli stream");
  }
  return bytes;
}

}  // namespace

std::string normalize_asset_path(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) return std::string(kFallbackKey);
  return path;
}

const AssetEntry& find_asset(std::span<const AssetEntry> table, std::string_view request_path) {
  std::string path = normalize_asset_path(request_path);
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const AssetEntry* entry = find_key(table, candidate)) return *entry;
  }
  if (const AssetEntry* entry = find_key(table, kFallbackKey)) return *entry;
  fatal_fault("the asset table holds no /index.html");
}

ServedAsset serve_embedded_asset(std::string_view request_path) {
  const AssetEntry& entry = find_asset(embedded_asset_table(), request_path);
  return ServedAsset{std::string(entry.key), std::string(entry.content_type), decompress(entry)};
}

}  // namespace korvane
