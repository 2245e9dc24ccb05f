/*
 * Checks how the application's context is assembled from the compiled-in settings and a table of
 * embedded files. One test pins the settings, one assembles from the program's own table, and the
 * last feeds small made-up tables to see which missing page stops assembly and with what text.
 */
#include "main/app_context.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

TEST(ApplicationConfig, CompiledInValues) {
  EXPECT_EQ(kApplicationConfig.product_name, "Korvane Replay Converter");
  EXPECT_EQ(kApplicationConfig.version, "1.0.1");
  EXPECT_EQ(kApplicationConfig.identifier, kApplicationIdentifier);
  EXPECT_EQ(kApplicationConfig.package_name, "korvane-desktop");
  EXPECT_EQ(kApplicationConfig.description, "Korvane桌面端");
  EXPECT_EQ(kApplicationConfig.author, "Korvane");
}

TEST(AssembleApplicationContext, TheProgramsOwnTableHoldsBothPages) {
  const auto table = embedded_asset_table();
  auto context = assemble_application_context(table);
  ASSERT_TRUE(context.ok()) << context.error();
  // Addresses are compared, not contents: the context must refer to the one constant and to the
  // table's own storage, without copying either.
  EXPECT_EQ(&context->config, &kApplicationConfig);
  EXPECT_EQ(context->assets.data(), table.data());
  EXPECT_EQ(context->assets.size(), table.size());
}

TEST(AssembleApplicationContext, FailsWithoutTheMainPageOrTheFallbackPage) {
  // Static storage lets the lambda below name the array without capturing it. An entry holds only
  // pointers to it, here a range of one byte.
  static const unsigned char kBytes[] = {0};
  auto entry = [](std::string_view key) {
    return AssetEntry{key, kHtmlContentType, kBytes, kBytes + 1};
  };
  struct Case {
    const char* what;
    // With an empty table both pages are missing and the error names /replay.html, so the main
    // page is reported ahead of the fallback page.
    std::vector<AssetEntry> table;
    const char* expected_error;  // null: assembles
  } cases[] = {
      {"both pages", {entry("/index.html"), entry("/replay.html")}, nullptr},
      {"no main page", {entry("/index.html"), entry("/app.js")}, "the embedded asset table has no /replay.html"},
      {"main page under another case", {entry("/index.html"), entry("/Replay.html")},
       "the embedded asset table has no /replay.html"},
      {"no fallback page", {entry("/replay.html")}, "the embedded asset table has no /index.html"},
      {"empty table", {}, "the embedded asset table has no /replay.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto context = assemble_application_context(c.table);
    if (c.expected_error == nullptr) {
      EXPECT_TRUE(context.ok());
    } else {
      ASSERT_FALSE(context.ok());
      EXPECT_EQ(context.error(), c.expected_error);
    }
  }
}

}  // namespace
}  // namespace korvane
