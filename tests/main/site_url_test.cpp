#include "main/site_url.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Expected values follow the WHATWG URL standard (checked against a browser
// engine's URL implementation); the catalog column appends the pair after the
// configured query without re-encoding it.
TEST(SiteUrl, ParsesLikeTheUrlStandard) {
  struct Case {
    const char* input;
    const char* href;
    const char* origin;
    const char* catalog;  // path replaced by /api/lineups, status pair appended
  } cases[] = {
      {"https://korvane.example", "https://korvane.example/", "https://korvane.example",
       "https://korvane.example/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"  https://Korvane.Example:443/base?x=1#frag \n", "https://korvane.example/base?x=1#frag",
       "https://korvane.example", "https://korvane.example/api/lineups?x=1&status=%E5%B7%B2%E5%8F%91%E5%B8%83#frag"},
      {"http://127.0.0.1:8080/base?x=1#frag", "http://127.0.0.1:8080/base?x=1#frag", "http://127.0.0.1:8080",
       "http://127.0.0.1:8080/api/lineups?x=1&status=%E5%B7%B2%E5%8F%91%E5%B8%83#frag"},
      {"https://h:8443", "https://h:8443/", "https://h:8443", "https://h:8443/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"HTTP://EX.com:80/a b", "http://ex.com/a%20b", "http://ex.com", "http://ex.com/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://user:pw@h/p?", "https://user:pw@h/p?", "https://h", "https://user:pw@h/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https:\\\\h\\a\\b?c", "https://h/a/b?c", "https://h", "https://h/api/lineups?c&status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"file:///tmp/x", "file:///tmp/x", "null", "file:///api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"foo://host/x", "foo://host/x", "null", "foo://host/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"http://a/x?y#", "http://a/x?y#", "http://a", "http://a/api/lineups?y&status=%E5%B7%B2%E5%8F%91%E5%B8%83#"},
      {"ws://h:80/", "ws://h/", "ws://h", "ws://h/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://h/a/../b", "https://h/b", "https://h", "https://h/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"ht\ttps://h/", "https://h/", "https://h", "https://h/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      // International domain names take their ASCII form in any process
      // locale (tests run in the C locale), and parsing one leaves nothing
      // behind: the address is parsed on every catalog, comments and hand-off request.
      {"https://bücher.example/x", "https://xn--bcher-kva.example/x", "https://xn--bcher-kva.example",
       "https://xn--bcher-kva.example/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://BÜCHER.Example", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example",
       "https://xn--bcher-kva.example/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://例え.テスト/", "https://xn--r8jz45g.xn--zckzah/", "https://xn--r8jz45g.xn--zckzah",
       "https://xn--r8jz45g.xn--zckzah/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://a\u00ADb.example/", "https://ab.example/", "https://ab.example",
       "https://ab.example/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://faß.example:8443/", "https://xn--fa-hia.example:8443/", "https://xn--fa-hia.example:8443",
       "https://xn--fa-hia.example:8443/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example",
       "https://xn--bcher-kva.example/api/lineups?status=%E5%B7%B2%E5%8F%91%E5%B8%83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = SiteUrl::parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
    SiteUrl api = *url;
    api.set_path("/api/lineups");
    api.append_query_pair("status", "已发布");
    EXPECT_EQ(api.href(), c.catalog);
  }
}

TEST(SiteUrl, RefusesWhatIsNoAbsoluteAddress) {
  const char* refused[] = {"", "   ", "not a url", "/relative/path", "https://", "https://h:99999/", "https://exa mple.com/"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    auto url = SiteUrl::parse(text);
    ASSERT_FALSE(url.ok());
    EXPECT_FALSE(url.error().empty());
  }
}

TEST(SiteUrl, PageAddressKeepsOnlyTheBridgePairsAndTheFragment) {
  auto url = SiteUrl::parse("https://korvane.example:8443/base/x?keep=no#view");
  ASSERT_TRUE(url.ok());
  url->set_path("/tactics/replay");
  url->clear_query();
  url->append_query_pair("desktopBridge", "51234");
  url->append_query_pair("desktopToken", "00ff");
  EXPECT_EQ(url->href(), "https://korvane.example:8443/tactics/replay?desktopBridge=51234&desktopToken=00ff#view");
  EXPECT_EQ(url->request_target_url(), "https://korvane.example:8443/tactics/replay?desktopBridge=51234&desktopToken=00ff");
}

TEST(FormUrlencode, EncodesLikeHtmlForms) {
  EXPECT_EQ(form_urlencode("已发布"), "%E5%B7%B2%E5%8F%91%E5%B8%83");
  EXPECT_EQ(form_urlencode("a b&c=d*-._~/"), "a+b%26c%3Dd*-._%7E%2F");
  EXPECT_EQ(form_urlencode(""), "");
}

}  // namespace
}  // namespace korvane
