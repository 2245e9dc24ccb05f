/*
 * Answers a map file name with that image as a data URL, using bytes linked into the program, so
 * no file is opened at run time. Each macro use below emits the image data and declares the
 * symbols for it; a table then ties those symbols to the names a page may ask for. The lookup
 * scans that table and encodes the matching row, or returns one fixed error. Everything shared is
 * read-only, so calls need no order or lock.
 */
#include "main/map_asset_command.h"

#include <array>
#include <cstdint>

#include "main/base64.h"

// The seven map images are assembled into read-only data straight from
// src-ui/maps/ (KORVANE_MAP_IMAGE_DIR, an absolute path set by CMake, which
// also makes this file rebuild when an image changes). Each image gets a
// start symbol and a 64-bit byte count beside it.
#define KORVANE_EMBED_MAP(id)                                                 \
  asm(".pushsection .rodata\n"                                                \
      ".balign 16\n"                                                          \
      ".globl korvane_map_" #id "\n"                                          \
      ".hidden korvane_map_" #id "\n"                                         \
      ".type korvane_map_" #id ", @object\n"                                  \
      "korvane_map_" #id ":\n"                                                \
      ".incbin \"" KORVANE_MAP_IMAGE_DIR "/" #id "-map.png\"\n"               \
      "korvane_map_" #id "_end:\n"                                            \
      ".size korvane_map_" #id ", korvane_map_" #id "_end - korvane_map_" #id \
      "\n"                                                                    \
      ".balign 8\n"                                                           \
      ".globl korvane_map_" #id "_size\n"                                     \
      ".hidden korvane_map_" #id "_size\n"                                    \
      ".type korvane_map_" #id "_size, @object\n"                             \
      "korvane_map_" #id "_size:\n"                                           \
      ".quad korvane_map_" #id "_end - korvane_map_" #id "\n"                 \
      ".size korvane_map_" #id "_size, 8\n"                                   \
      ".popsection\n");                                                       \
  extern "C" __attribute__((visibility("hidden"))) const char korvane_map_##id[]; \
  extern "C" __attribute__((visibility("hidden"))) const std::uint64_t korvane_map_##id##_size;

// The id builds both the file name and the symbols: ascent reads ascent-map.png and gives
// korvane_map_ascent and korvane_map_ascent_size. A missing image stops the build.
KORVANE_EMBED_MAP(ascent)
KORVANE_EMBED_MAP(breeze)
KORVANE_EMBED_MAP(haven)
KORVANE_EMBED_MAP(lotus)
KORVANE_EMBED_MAP(split)
KORVANE_EMBED_MAP(summit)
KORVANE_EMBED_MAP(sunset)

namespace korvane {

namespace {

constexpr std::string_view kMapNotFound = "未找到该地图资源";

struct MapImage {
  std::string_view name;
  const char* bytes;
  // A pointer, because the assembler computes the count and the compiler knows only its address.
  const std::uint64_t* size;
};

// Keep the array size equal to the rows: a spare element would have an empty name and null
// pointers, and an empty map_file would match it.
const std::array<MapImage, 7> kMapImages = {{
    {"ascent-map.png", korvane_map_ascent, &korvane_map_ascent_size},
    {"breeze-map.png", korvane_map_breeze, &korvane_map_breeze_size},
    {"haven-map.png", korvane_map_haven, &korvane_map_haven_size},
    {"lotus-map.png", korvane_map_lotus, &korvane_map_lotus_size},
    {"split-map.png", korvane_map_split, &korvane_map_split_size},
    {"summit-map.png", korvane_map_summit, &korvane_map_summit_size},
    {"sunset-map.png", korvane_map_sunset, &korvane_map_sunset_size},
}};

}  // namespace

Result<std::string> desktop_map_asset(std::string_view map_file) {
  for (const MapImage& image : kMapImages) {
    if (image.name != map_file) continue;
    // The explicit length is needed because PNG data contains zero bytes and has no terminator.
    // Base64 turns 3,000 image bytes into 4,000 characters, after the 22-character prefix.
    return "data:image/png;base64," + base64_encode(std::string_view(image.bytes, *image.size));
  }
  return make_error(std::string(kMapNotFound));
}

}  // namespace korvane
