/*
 * Checks the PNG data URLs that desktop_map_asset returns against the files under kUiDir, then
 * checks the artwork tree itself. The first two tests go through the command: a known name must
 * decode back to the bytes on disk, and a near miss must be refused. The other tests read image
 * headers by hand. Their expected files come from expected_pngs, kAgents and expected_icons, which
 * feed both the size checks and the final comparison of the tree, so a new asset must be entered
 * there.
 */
#include "main/map_asset_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

const fs::path kUiDir = KORVANE_UI_DIR;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// A file that cannot be opened reads as an empty string, which callers catch through the emptiness
// assertion or the minimum sizes in the header readers. Binary mode keeps line-end bytes as they
// are.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A strict decoder of padded standard base64, independent of the encoder
// under test; none for any character or length that the encoding never makes.
std::optional<std::string> decode_base64(std::string_view text) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  // Four characters give 24 bits, of which each padding sign drops one byte: TQ== gives 19 and 16,
  // so the group is 0x4D0000 and the single byte M comes out.
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding counts only in the last two places of the last group; elsewhere the sign falls
      // through to the alphabet search, which does not find it.
      if (c == '=' && last && j >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      auto at = alphabet.find(c);
      if (at == std::string_view::npos || padding > 0) return std::nullopt;
      group = group << 6 | static_cast<std::uint32_t>(at);
    }
    out += static_cast<char>(group >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

// A new map needs an entry here as well as in expected_pngs; this list drives the command test,
// that one the tree tests.
const char* const kMapFiles[] = {"ascent-map.png", "breeze-map.png", "haven-map.png", "lotus-map.png",
                                 "split-map.png",  "summit-map.png", "sunset-map.png"};

TEST(DesktopMapAsset, EachMapDecodesToItsPageAsset) {
  for (const char* name : kMapFiles) {
    SCOPED_TRACE(name);
    std::string on_disk = read_file(kUiDir / "maps" / name);
    ASSERT_FALSE(on_disk.empty());

    auto answer = desktop_map_asset(name);
    ASSERT_TRUE(answer.ok()) << answer.error();
    ASSERT_TRUE(answer->starts_with(kDataUrlPrefix));
    auto decoded = decode_base64(std::string_view(*answer).substr(kDataUrlPrefix.size()));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), on_disk.size());
    EXPECT_TRUE(*decoded == on_disk);
  }
}

// The lookup must match the whole name exactly, so letter case, a trailing space, a path, a
// missing suffix and the thumbnail of a known map are all refused with the same text.
TEST(DesktopMapAsset, RejectsEveryOtherName) {
  const std::string_view names[] = {
      "Ascent-map.png", "ascent-map.png ", "/maps/ascent-map.png", "ascent-thumb.png", "",
      "ascent-map",     "ascent",          "bind-map.png",
  };
  for (std::string_view name : names) {
    SCOPED_TRACE(testing::Message() << '"' << name << '"');
    auto answer = desktop_map_asset(name);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "未找到该地图资源");
  }
}

// --- The generated artwork tree: paths, kinds and pixel sizes. ---

struct PngHeader {
  std::uint32_t width;
  std::uint32_t height;
  int bit_depth;
  int colour_type;  // 2 RGB, 3 palette, 6 RGBA
};

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  // The step through unsigned char stops sign extension: a signed 0x89 would widen to 0xFFFFFF89
  // and spoil the other bytes. The caller must have checked that four bytes exist at this offset.
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint32_t little_endian32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// The IHDR chunk, which a PNG must carry right after its signature.
std::optional<PngHeader> read_png_header(const std::string& file) {
  // 33 bytes are the 8-byte signature, the 4-byte length, the 4-byte type, 13 bytes of data and
  // the 4-byte checksum, which is not verified. With that length sure, the fixed offsets below
  // stay in range.
  if (file.size() < 33 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  if (big_endian32(file, 8) != 13 || file.compare(12, 4, "IHDR") != 0) return std::nullopt;
  return PngHeader{big_endian32(file, 16), big_endian32(file, 20),
                   static_cast<unsigned char>(file[24]), static_cast<unsigned char>(file[25])};
}

struct WebpLossless {
  std::uint32_t width;
  std::uint32_t height;
};

// A simple-format lossless WebP: RIFF, "WEBP", one "VP8L" chunk whose
// bitstream starts with 0x2F and 14-bit width-1 and height-1.
std::optional<WebpLossless> read_webp_lossless(const std::string& file) {
  if (file.size() < 25 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 8, "WEBPVP8L") != 0)
    return std::nullopt;
  // The RIFF size leaves out its own 8 leading bytes, so a truncated file or one with trailing
  // bytes fails here.
  if (little_endian32(file, 4) != file.size() - 8) return std::nullopt;
  if (static_cast<unsigned char>(file[20]) != 0x2F) return std::nullopt;
  std::uint32_t bits = little_endian32(file, 21);
  // A 64 by 64 icon stores 63 twice, giving 0x000FC03F in the low 28 bits; the masks drop the 4
  // bits above.
  return WebpLossless{(bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1};
}

struct ExpectedPng {
  std::string path;  // under src-ui/
  std::uint32_t size_x;
  std::uint32_t size_y;
  std::optional<int> colour_type;
};

std::vector<ExpectedPng> expected_pngs() {
  struct MapRow {
    const char* map;
    std::uint32_t pixels;
    int colour_type;
  };
  const MapRow maps[] = {
      {"ascent", 2048, 3}, {"breeze", 1024, 3}, {"haven", 2048, 3}, {"lotus", 1024, 3},
      {"split", 2048, 3},  {"summit", 1024, 6}, {"sunset", 2048, 3},
  };
  std::vector<ExpectedPng> pngs;
  for (const MapRow& row : maps) {
    pngs.push_back({std::string("maps/") + row.map + "-map.png", row.pixels, row.pixels, row.colour_type});
    pngs.push_back({std::string("maps/") + row.map + "-thumb.png", 456, 100, std::nullopt});
  }
  return pngs;
}

const char* const kAgents[] = {
    "astra", "breach", "brimstone", "chamber", "clove", "cypher",  "deadlock", "fade", "gekko", "harbor",
    "iso",   "jett",   "kayo",      "killjoy", "miks",  "neon",    "omen",     "phoenix", "raze", "reyna",
    "sage",  "skye",   "sova",      "tejo",    "veto",  "viper",   "vyse",     "waylay", "yoru",
};

TEST(GeneratedArtwork, MapsAndThumbnailsHaveTheirKindAndSize) {
  for (const ExpectedPng& expected : expected_pngs()) {
    SCOPED_TRACE(expected.path);
    auto header = read_png_header(read_file(kUiDir / expected.path));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, expected.size_x);
    EXPECT_EQ(header->height, expected.size_y);
    EXPECT_EQ(header->bit_depth, 8);
    if (expected.colour_type) {
      EXPECT_EQ(header->colour_type, *expected.colour_type);
    }
  }
}

TEST(GeneratedArtwork, AgentPortraitsAreRgba) {
  for (const char* agent : kAgents) {
    SCOPED_TRACE(agent);
    std::uint32_t pixels = std::string_view(agent) == "neon" ? 512 : 1024;
    auto header = read_png_header(read_file(kUiDir / "assets/agents" / (std::string(agent) + ".png")));
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, pixels);
    EXPECT_EQ(header->height, pixels);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->colour_type, 6);
  }
}

std::vector<std::string> expected_icons() {
  std::vector<std::string> icons;
  for (const char* agent : kAgents) {
    for (const char* slot : {"ability1", "ability2", "grenade", "ultimate"})
      icons.push_back(std::string(agent) + "-" + slot + ".webp");
  }
  // Two agents have a fifth icon, so the total is 29 * 4 + 2 = 118.
  icons.push_back("jett-passive.webp");
  icons.push_back("astra-passive.webp");
  return icons;
}

TEST(GeneratedArtwork, AbilityIconsAreLosslessWebp64) {
  for (const std::string& icon : expected_icons()) {
    SCOPED_TRACE(icon);
    auto webp = read_webp_lossless(read_file(kUiDir / "assets/abilities" / icon));
    ASSERT_TRUE(webp.has_value());
    EXPECT_EQ(webp->width, 64u);
    EXPECT_EQ(webp->height, 64u);
  }
}

TEST(GeneratedArtwork, TreeHoldsExactlyTheExpectedFiles) {
  std::set<std::string> expected;
  for (const ExpectedPng& png : expected_pngs()) expected.insert(png.path);
  for (const char* agent : kAgents) expected.insert(std::string("assets/agents/") + agent + ".png");
  for (const std::string& icon : expected_icons()) expected.insert("assets/abilities/" + icon);
  // A set swallows duplicates, so a name entered twice in a list shows up here as a short count.
  ASSERT_EQ(expected.size(), 7u + 7u + 29u + 118u);

  std::set<std::string> found;
  for (const char* folder : {"maps", "assets"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kUiDir / folder)) {
      // Paths are made relative to kUiDir with forward slashes, the form used in the expected set.
      // Folders themselves are not compared, so an empty one goes unnoticed.
      if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(kUiDir).generic_string());
    }
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace korvane
