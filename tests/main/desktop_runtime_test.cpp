/*
 * Tests where the program's site address comes from and that requests really go there. The choice
 * between a given value and the built-in address is checked first as a plain function, then
 * through the real environment variable. The last test sends a command from such a runtime to a
 * local server and inspects the request it received.
 */
#include "main/desktop_runtime.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "main/lineup_commands.h"
#include "main/test_http_server.h"

namespace korvane {
namespace {

using testing::LocalSiteTest;
using testing::Reply;

TEST(ChooseSiteUrl, TakesAValidUtf8ValueUnchangedElseTheBuiltInAddress) {
  struct Case {
    const char* name;
    // Unset and empty are different inputs: only an unset or undecodable value falls back to the
    // built-in address, while an empty one is kept as it is.
    std::optional<std::string> value;
    std::string chosen;
  } cases[] = {
      {"unset", std::nullopt, "https://korvane.example"},
      {"empty counts as set", std::string(), ""},
      {"address", std::string("http://127.0.0.1:8080"), "http://127.0.0.1:8080"},
      {"not trimmed", std::string(" https://site.example/ \t"), " https://site.example/ \t"},
      {"no address at all", std::string("korvane site"), "korvane site"},
      {"non-ASCII", std::string("https://点位.example"), "https://点位.example"},
      {"invalid UTF-8", std::string("https://site.example/\xFF"), "https://korvane.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_site_url(c.value), c.chosen);
  }
}

// Restores the variable that a test changes.
class DesktopRuntimeTest : public LocalSiteTest {
 protected:
  void SetUp() override {
    LocalSiteTest::SetUp();
    // Copies the text, because the pointer from getenv may no longer be valid once a test changes
    // the variable.
    if (const char* value = std::getenv(kSiteUrlVariable)) saved_ = value;
  }
  void TearDown() override {
    // An empty optional means that the variable was not set before, so it is removed again.
    // Setting it to "" would leave a different state behind, since empty counts as set.
    if (saved_) {
      ::setenv(kSiteUrlVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kSiteUrlVariable);
    }
    LocalSiteTest::TearDown();
  }

  std::optional<std::string> saved_;
};

TEST_F(DesktopRuntimeTest, ReadsTheEnvironmentVariable) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string site_url;
  } cases[] = {
      {"unset", std::nullopt, "https://korvane.example"},
      {"empty", std::string(), ""},
      {"local site", server_.url("/base"), server_.url("/base")},
      {"invalid UTF-8", std::string("\xC0\xAF"), "https://korvane.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      ASSERT_EQ(::setenv(kSiteUrlVariable, c.value->c_str(), 1), 0);
    } else {
      ASSERT_EQ(::unsetenv(kSiteUrlVariable), 0);
    }
    // Created after the variable is in place, since the runtime takes its address from the
    // environment at this point.
    const DesktopRuntime runtime = make_desktop_runtime();
    EXPECT_EQ(runtime.site_url, c.site_url);
    EXPECT_EQ(runtime.http_client.total_timeout(), kHttpTotalTimeout);
  }
}

TEST_F(DesktopRuntimeTest, RuntimeFromTheEnvironmentReachesTheConfiguredSite) {
  // The configured address has a query of its own. It must survive: the request path is replaced
  // by /api/lineups, "x=1" stays first and the status is appended after "&" as percent-encoded
  // UTF-8.
  ASSERT_EQ(::setenv(kSiteUrlVariable, server_.url("?x=1").c_str(), 1), 0);
  server_.on("/api/lineups", Reply::ok("{\"lineups\":[]}"));
  const DesktopRuntime runtime = make_desktop_runtime();
  const Result<std::string> answer = desktop_public_lineups(runtime);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "{\"lineups\":[]}");
  // Stops the test unless exactly one request arrived, which makes reading the first one below
  // valid.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target(), "/api/lineups?x=1&status=%E5%B7%B2%E5%8F%91%E5%B8%83");
}

}  // namespace
}  // namespace korvane
