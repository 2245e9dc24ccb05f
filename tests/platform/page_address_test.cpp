/*
 * Checks how addresses of the program's own pages are built, and the two decisions made about an
 * address: whether it may load in the window and whether it goes to the default browser. Both
 * decisions are tables of literal addresses, and an address can be refused by both, as file: and
 * javascript: ones are.
 */
#include "platform/page_address.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(PageAddress, AppRelativePageUnderTheProgramsOrigin) {
  EXPECT_EQ(page_address("replay.html"), "korvane://localhost/replay.html");
  EXPECT_EQ(page_address(""), "korvane://localhost/");
}

TEST(IsOwnPageAddress, OnlyTheProgramsOriginMayLoadInTheWindow) {
  struct Case {
    const char* address;
    bool own;
  } cases[] = {
      {"korvane://localhost/replay.html", true},
      {"korvane://localhost/", true},
      {"korvane://localhost", true},
      {"korvane://localhost/index.html#/lessons", true},
      {"korvane://localhost?x=1", true},
      {"korvane://localhost.evil.example/replay.html", false},
      {"korvane://localhost:8080/replay.html", false},
      {"korvane://other/replay.html", false},
      {"https://korvane.example/tactics/replay", false},
      {"http://127.0.0.1:5000/replay/abc", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_own_page_address(c.address), c.own) << c.address;
  }
}

TEST(OpensInDefaultBrowser, OnlyHttpAndHttpsAddressesWithAHostLeaveForTheBrowser) {
  struct Case {
    const char* address;
    bool opens;
  } cases[] = {
      {"https://korvane.example/submit", true},
      {"https://korvane.example/profile", true},
      {"https://korvane.example/?lineup=a%26b#lineups", true},
      {"http://127.0.0.1:8080/submit", true},
      {"HTTPS://korvane.example/", true},
      {"https://korvane.example", true},
      {"korvane://localhost/index.html", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"mailto:someone@korvane.example", false},
      {"ftp://korvane.example/file", false},
      {"https:korvane.example/submit", false},
      {"https:///submit", false},
      {"https://", false},
      {"http://?x=1", false},
      {"https://korvane.example/a b", false},
      {"https://korvane.example/\nsubmit", false},
      {"https://korvane.example/\x7f", false},
      {" https://korvane.example/", false},
      {"--help", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opens_in_default_browser(c.address), c.opens) << c.address;
  }
}

}  // namespace
}  // namespace korvane
