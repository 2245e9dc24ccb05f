/*
 * Compares the files built into the program with the source folder on disk, and checks how a
 * request path finds its entry. Helpers rebuild the expected set of keys and content types on
 * their own, so that a mistake in the build's list is not repeated here. The later tests follow a
 * request through its two steps: the path is normalized, then looked up under several names with
 * the study page as the last resort. Small hand-made tables show the order of those lookups.
 */
#include "main/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "replay_converter/fatal.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const fs::path kUiDir = KORVANE_UI_DIR;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, which then fails the comparison with a non-empty asset.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The source file of a key ("/maps/x.png" -> src-ui/maps/x.png).
fs::path source_of(std::string_view key) { return kUiDir / fs::path(key.substr(1)); }

const char* const kPages[] = {"/replay.html", "/index.html", "/app.js"};

// An artwork group: files directly in `folder` whose names end in `suffix`.
struct ArtworkGroup {
  // The folder includes its leading and closing "/", as keys do. The count is how many files the
  // group must have, so artwork that vanishes from both disk and table is still noticed.
  std::string_view folder;
  std::string_view suffix;
  std::size_t count;
};

// Two groups share the folder "/maps/", and only the suffix tells full maps from thumbnails.
const ArtworkGroup kArtwork[] = {
    {"/assets/agents/", ".png", 29},
    {"/assets/abilities/", ".webp", 118},
    {"/maps/", "-map.png", 7},
    {"/maps/", "-thumb.png", 7},
};

// For "/maps/ascent-map.png" the name is "ascent-map.png", which has no slash and ends in
// "-map.png". A file one folder deeper leaves a slash in the name and is refused.
bool in_group(std::string_view key, const ArtworkGroup& group) {
  if (!key.starts_with(group.folder)) return false;
  std::string_view name = key.substr(group.folder.size());
  return name.find('/') == std::string_view::npos && name.ends_with(group.suffix);
}

bool belongs_to_table(std::string_view key) {
  for (std::string_view page : kPages) {
    if (key == page) return true;
  }
  for (const ArtworkGroup& group : kArtwork) {
    if (in_group(key, group)) return true;
  }
  return false;
}

// The keys that the files now under src-ui call for, found on disk
// independently of the build's own file patterns.
std::set<std::string> table_files_under_src_ui() {
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kUiDir)) {
    if (!entry.is_regular_file()) continue;
    // Turns a disk path into a key: relative to the source folder, with "/" on any platform and
    // one in front, as in "/maps/ascent-map.png". Files that fit no page or group are passed over,
    // so extra files in the folder do no harm.
    std::string key = '/' + entry.path().lexically_relative(kUiDir).generic_string();
    if (belongs_to_table(key)) keys.insert(key);
  }
  return keys;
}

// The expected types are written out here, not taken from the table under test. An unknown
// extension gives an empty type, which will not match a real one.
std::string_view content_type_by_extension(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view content_type;
  };
  const Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".webp", "image/webp"},
  };
  for (const Kind& kind : kinds) {
    if (key.ends_with(kind.extension)) return kind.content_type;
  }
  return "";
}

TEST(EmbeddedAssetTable, KeysAreExactlyTheTableFilesUnderSrcUi) {
  std::set<std::string> keys;
  for (const AssetEntry& entry : embedded_asset_table()) keys.insert(std::string(entry.key));
  // A set drops duplicates, so a repeated key would make it smaller than the table.
  EXPECT_EQ(keys.size(), embedded_asset_table().size()) << "a key is repeated";
  // Works both ways: it catches a file that was not embedded and an entry whose file is gone from
  // the folder.
  EXPECT_EQ(keys, table_files_under_src_ui());
}

TEST(EmbeddedAssetTable, HoldsAllArtworkAndTheStudyPage) {
  std::set<std::string> keys;
  for (const AssetEntry& entry : embedded_asset_table()) keys.insert(std::string(entry.key));
  for (const ArtworkGroup& group : kArtwork) {
    SCOPED_TRACE(std::string(group.folder) + "*" + std::string(group.suffix));
    std::size_t count = 0;
    for (const std::string& key : keys) count += in_group(key, group) ? 1 : 0;
    EXPECT_EQ(count, group.count);
  }
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_TRUE(keys.contains("/app.js"));
}

TEST(EmbeddedAssetTable, EveryEntryServesItsFileBytesAndKind) {
  for (const AssetEntry& entry : embedded_asset_table()) {
    SCOPED_TRACE(std::string(entry.key));
    std::string on_disk = read_file(source_of(entry.key));
    ServedAsset served = serve_embedded_asset(entry.key);
    EXPECT_EQ(served.key, entry.key);
    EXPECT_EQ(served.content_type, content_type_by_extension(entry.key));
    EXPECT_EQ(served.bytes.size(), on_disk.size());
    // Compared as a plain condition, so that a failure does not print a whole image. The size
    // check before it already gives the two lengths.
    EXPECT_TRUE(served.bytes == on_disk);
  }
}

// A request path and what it should lead to: the key of the entry served, or in the normalizing
// test the cleaned path itself.
struct RequestCase {
  std::string_view request;
  std::string_view key;
};

// A path that matches nothing is not an error: it gets the study page. The content type must then
// be that of the page served, not of the extension requested, so "/maps/ascent-map.PNG" answers as
// HTML.
TEST(ServeEmbeddedAsset, AnswersRequestPaths) {
  const RequestCase cases[] = {
      // The study page: empty path, root, and the page itself with a slash.
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/index", "/index.html"},
      {"/app.js", "/app.js"},
      {"/maps/ascent-map.png", "/maps/ascent-map.png"},
      {"/maps/sunset-thumb.png", "/maps/sunset-thumb.png"},
      {"/assets/abilities/sova-ability1.webp", "/assets/abilities/sova-ability1.webp"},
      {"/assets/agents/jett.png/", "/assets/agents/jett.png"},
      // Percent-escapes are decoded, in either letter case.
      {"/maps/ascent%2Dmap.png", "/maps/ascent-map.png"},
      {"/maps/ascent%2dmap.png", "/maps/ascent-map.png"},
      {"%2Fmaps%2Fascent-map.png", "/maps/ascent-map.png"},
      // No match: misspelt, other letter case, no leading "/", two slashes,
      // or a slash that is only there after decoding.
      {"/assets/agents/jettt.png", "/index.html"},
      {"/assets/agents/Jett.png", "/index.html"},
      {"/MAPS/ascent-map.png", "/index.html"},
      {"/maps/ascent-map.PNG", "/index.html"},
      {"maps/ascent-map.png", "/index.html"},
      {"/maps/ascent-map.png//", "/index.html"},
      {"/maps/ascent-map.png%2F", "/index.html"},
      {"/app", "/index.html"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.request << '"');
    ServedAsset served = serve_embedded_asset(c.request);
    EXPECT_EQ(served.key, c.key);
    EXPECT_EQ(served.content_type, content_type_by_extension(c.key));
    EXPECT_TRUE(served.bytes == read_file(source_of(c.key)));
  }
}

TEST(ServeEmbeddedAsset, ConverterPageByNameAndWithoutExtension) {
  if (!fs::exists(kUiDir / "replay.html")) GTEST_SKIP() << "src-ui/replay.html is not in this tree";
  std::string page = read_file(kUiDir / "replay.html");
  // All four spellings reach one entry. "/replay/" first loses its slash, then "/replay" is not a
  // key, and adding ".html" finds the page.
  for (std::string_view request : {"/replay.html", "/replay", "/replay/", "/replay.html/"}) {
    SCOPED_TRACE(request);
    ServedAsset served = serve_embedded_asset(request);
    EXPECT_EQ(served.key, "/replay.html");
    EXPECT_EQ(served.content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(served.bytes == page);
  }
}

TEST(NormalizeAssetPath, DropsOneSlashThenDecodes) {
  // The slash is dropped before decoding, so "/a/" becomes "/a" while "/a%2F" becomes "/a/" and
  // keeps it. Decoding runs once from left to right: in "/a%%41" the first "%" is not followed by
  // two hex digits and stays, then "%41" gives "A".
  const RequestCase cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"//", "/"},
      {"/a/", "/a"},
      {"%2F", "/"},
      {"/a%2F", "/a/"},
      {"/a%41%62", "/aAb"},
      {"/%E4%BD%A0", "/\u4F60"},
      {"/\u4F60", "/\u4F60"},
      {"/a+b c", "/a+b c"},
      // A "%" without two hex digits stays.
      {"/a%", "/a%"},
      {"/a%4", "/a%4"},
      {"/a%zz", "/a%zz"},
      {"/a%%41", "/a%A"},
      // Bytes that are not UTF-8, escaped or not, become U+FFFD.
      {"/a%FFb", "/a\uFFFDb"},
      {"/a\xFF", "/a\uFFFD"},
      {"/%E4%BD", "/\uFFFD"},
      {"/%C0%AF", "/\uFFFD\uFFFD"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.request << '"');
    EXPECT_EQ(normalize_asset_path(c.request), c.key);
  }
}

// The lookup order, on a table that has entries for every step.
TEST(FindAsset, TriesThePathThenHtmlThenIndexThenTheStudyPage) {
  // The content pointers can be null because the lookup is judged by key alone. "/page" exists in
  // all three forms, "/guide" lacks the exact one and "/docs" has only its index page.
  const AssetEntry table[] = {
      {"/page", "", nullptr, nullptr},           {"/page.html", "", nullptr, nullptr},
      {"/page/index.html", "", nullptr, nullptr}, {"/guide.html", "", nullptr, nullptr},
      {"/guide/index.html", "", nullptr, nullptr}, {"/docs/index.html", "", nullptr, nullptr},
      {"/Case", "", nullptr, nullptr},           {"/index.html", "", nullptr, nullptr},
  };
  // Each row shows which form wins. "/page" takes the exact key although "/page.html" exists,
  // "/guide" takes "/guide.html" ahead of its index page, and "/case" does not match "/Case", so
  // it ends at the study page.
  const RequestCase cases[] = {
      {"/page", "/page"},
      {"/page/", "/page"},
      {"/page.html", "/page.html"},
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/case", "/index.html"},
      {"/missing", "/index.html"},
      {"", "/index.html"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.request << '"');
    EXPECT_EQ(find_asset(table, c.request).key, c.key);
  }
}

TEST(FindAsset, TableWithoutTheStudyPageIsAFault) {
  const AssetEntry table[] = {{"/page", "", nullptr, nullptr}};
  // A direct hit needs no fallback, so the incomplete table still works for it. Only a miss looks
  // for the study page, and its absence raises the fault.
  EXPECT_EQ(find_asset(table, "/page").key, "/page");
  EXPECT_THROW(find_asset(table, "/other"), FatalFault);
}

}  // namespace
}  // namespace korvane
