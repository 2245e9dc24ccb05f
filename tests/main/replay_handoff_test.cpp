#include "main/replay_handoff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/loopback_client.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(HexToken, WritesTwoLowerCaseDigitsPerByteInOrder) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0f, 0xa0, 0xff, 0x5c}, "0fa0ff5c"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, "0123456789abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex_token(c.bytes), c.text);
  }
}

constexpr std::string_view kDocument = R"({"players":[],"rounds":[]})";
constexpr std::string_view kSite = "https://site.example";

// The texts the hand-off answers, spelled out as the page receives them.
const std::string kInvalidFile = "转换后的回放文件无效或超过 512MB 安全限制";
const std::string kNotADocument = "只允许打开由Korvane转换器生成的回放 JSON";
const std::string kDamaged = "转换后的回放 JSON 已损坏";
const std::string kBadSite = "桌面端网站地址配置无效";
const std::string kBrowserNotOpened = "系统浏览器没有成功打开，请点击“重新打开回放”";

struct PageAddress {
  std::string before_path;  // scheme, user information, host and port
  std::uint16_t port = 0;
  std::string token;
  std::string fragment;  // with its "#", empty when there is none
};

// Takes a page address apart, expecting exactly the form the hand-off
// builds: ".../tactics/replay?desktopBridge=<port>&desktopToken=<48 hex>[#...]".
PageAddress split_page_address(const std::string& address) {
  constexpr std::string_view kQueryStart = "/tactics/replay?desktopBridge=";
  constexpr std::string_view kTokenKey = "&desktopToken=";
  PageAddress page;
  std::size_t path_at = address.find(kQueryStart);
  std::size_t port_at = path_at + kQueryStart.size();
  std::size_t key_at = address.find(kTokenKey, port_at);
  if (path_at == std::string::npos || key_at == std::string::npos) {
    ADD_FAILURE() << "not a page address: " << address;
    return page;
  }
  page.before_path = address.substr(0, path_at);
  const std::string port = address.substr(port_at, key_at - port_at);
  EXPECT_TRUE(!port.empty() && port[0] != '0' && port.find_first_not_of("0123456789") == std::string::npos &&
              port.size() <= 5)
      << address;
  page.port = static_cast<std::uint16_t>(std::atoi(port.c_str()));
  std::size_t token_at = key_at + kTokenKey.size();
  page.token = address.substr(token_at, 48);
  EXPECT_EQ(page.token.size(), 48u) << address;
  EXPECT_EQ(page.token.find_first_not_of("0123456789abcdef"), std::string::npos) << address;
  page.fragment = address.substr(std::min(address.size(), token_at + 48));
  EXPECT_TRUE(page.fragment.empty() || page.fragment[0] == '#') << address;
  return page;
}

// Asks the bridge behind a page address for its document as the site's page would.
std::string fetch_document(const PageAddress& page, std::string_view origin) {
  return test::exchange(page.port, "GET /replay/" + page.token + " HTTP/1.1\r\nOrigin: " + std::string(origin) +
                                       "\r\n\r\n");
}

std::string body_of(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no answer: " + answer + ">" : answer.substr(end + 4);
}

class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-handoff-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    recorded_ = dir_ / "launcher-argument";
    // Launchers that record the address they were given, then exit with 0
    // or with 3; the tests read the page address from the record.
    recording_launcher_ = write_launcher("record-ok", 0);
    failing_launcher_ = write_launcher("record-fail", 3);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write_launcher(const std::string& name, int exit_code) {
    fs::path path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << recorded_.string() << "'\nexit "
                        << exit_code << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  std::string write_file(const std::string& name, std::string_view content) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string document(const std::string& name = "match.pelliwin-replay.json") { return write_file(name, kDocument); }

  // What the launcher received: the argument count and the argument.
  std::string recorded_argument() {
    std::ifstream in(recorded_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Result<std::string> open(const std::string& path, std::string_view site = kSite) {
    return open_replay_in_browser(path, std::string(site), recording_launcher_);
  }

  fs::path dir_;
  fs::path recorded_;
  std::string recording_launcher_;
  std::string failing_launcher_;
};

TEST_F(HandoffTest, RefusesWhatIsNotAConvertedDocument) {
  fs::create_directory(dir_ / "folder.pelliwin-replay.json");
  const std::string good = document();
  fs::create_symlink(good, dir_ / "link.pelliwin-replay.json");
  // Sparse files: their size costs no disk.
  const std::string too_big = write_file("huge.pelliwin-replay.json", "");
  fs::resize_file(too_big, kMaxReplayDocumentBytes + 1);
  // Exactly at the limit the size passes; the name rule then refuses it
  // before any byte is read.
  const std::string at_limit = write_file("huge.json", "");
  fs::resize_file(at_limit, kMaxReplayDocumentBytes);
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  } cases[] = {
      {"missing file", (dir_ / "missing.pelliwin-replay.json").string(),
       "无法读取转换后的回放：No such file or directory (os error 2)"},
      {"missing file with a wrong name", (dir_ / "missing.txt").string(),
       "无法读取转换后的回放：No such file or directory (os error 2)"},
      {"directory", (dir_ / "folder.pelliwin-replay.json").string(), kInvalidFile},
      {"symbolic link to a good document", (dir_ / "link.pelliwin-replay.json").string(), kInvalidFile},
      {"empty file", write_file("empty.pelliwin-replay.json", ""), kInvalidFile},
      {"one byte over the limit", too_big, kInvalidFile},
      {"exactly the limit", at_limit, kNotADocument},
      {"suffix in upper case", document("match.PELLIWIN-REPLAY.JSON"), kNotADocument},
      {"further extension", document("match.pelliwin-replay.json.bak"), kNotADocument},
      {"suffix without its dot", document("pelliwin-replay.json"), kNotADocument},
      {"name not UTF-8", document("\xFF.pelliwin-replay.json"), kNotADocument},
      {"byte-order mark", write_file("bom.pelliwin-replay.json", "\xEF\xBB\xBF{}"), kDamaged},
      {"two values", write_file("two.pelliwin-replay.json", "{} {}"), kDamaged},
      {"cut short", write_file("cut.pelliwin-replay.json", R"({"rounds":[1,2)"), kDamaged},
      {"string not UTF-8", write_file("utf.pelliwin-replay.json", "[\"\xC0\xAF\"]"), kDamaged},
      {"white space that JSON does not allow", write_file("ws.pelliwin-replay.json", "\f{}"), kDamaged},
      // Cut at the NUL, these would name the good document or any JSON file.
      {"NUL before the suffix", good + std::string(1, '\0') + ".pelliwin-replay.json",
       "无法读取转换后的回放：Invalid argument (os error 22)"},
      {"NUL after a whole name", good + std::string(1, '\0'),
       "无法读取转换后的回放：Invalid argument (os error 22)"},
      {"other JSON file cut at NUL", write_file("secret.json", "{}") + std::string(1, '\0') + ".pelliwin-replay.json",
       "无法读取转换后的回放：Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = open(c.path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
  }
  EXPECT_FALSE(fs::exists(recorded_)) << "no browser may be opened for a refused file";
}

TEST_F(HandoffTest, AcceptsEveryJsonValueAndNumberedNames) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string content;
  } cases[] = {
      {"object", "match.pelliwin-replay.json", std::string(kDocument)},
      {"empty array", "array.pelliwin-replay.json", "[]"},
      {"lone number", "number.pelliwin-replay.json", "7"},
      {"integer beyond 64 bits", "big.pelliwin-replay.json", "[123456789012345678901234567890]"},
      {"JSON white space around", "spaced.pelliwin-replay.json", " \t\r\n{}\r\n"},
      {"numbered output name", "match.2.pelliwin-replay.json", std::string(kDocument)},
      {"the suffix alone", ".pelliwin-replay.json", std::string(kDocument)},
      {"non-ASCII stem", "亚海悬城.pelliwin-replay.json", std::string(kDocument)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = open(write_file(c.file_name, c.content));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(recorded_argument(), "1|" + *result);
    EXPECT_EQ(body_of(fetch_document(split_page_address(*result), kSite)), c.content);
  }
}

TEST_F(HandoffTest, BuildsThePageAddressAndTheAllowedOriginFromTheSiteAddress) {
  struct Case {
    std::string site;
    std::string before_path;
    std::string fragment;
    std::string origin;
  } cases[] = {
      {"https://site.example/base/page?x=1&desktopToken=old#frag", "https://site.example", "#frag",
       "https://site.example"},
      {"https://site.example:443/", "https://site.example", "", "https://site.example"},
      {"http://site.example:80", "http://site.example", "", "http://site.example"},
      {"https://site.example:8443/app/", "https://site.example:8443", "", "https://site.example:8443"},
      {"http://user:secret@127.0.0.1:8080/x?y#top", "http://user:secret@127.0.0.1:8080", "#top",
       "http://127.0.0.1:8080"},
      {"HTTPS://Site.Example", "https://site.example", "", "https://site.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    auto result = open(document(), c.site);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(recorded_argument(), "1|" + *result);
    PageAddress page = split_page_address(*result);
    EXPECT_EQ(page.before_path, c.before_path);
    EXPECT_EQ(page.fragment, c.fragment);
    // The bridge takes only the site's exact origin.
    EXPECT_EQ(body_of(fetch_document(page, c.origin + "/")), "Forbidden");
    EXPECT_EQ(body_of(fetch_document(page, c.origin)), kDocument);
  }
}

TEST_F(HandoffTest, ReportsAnInvalidSiteAddressOnlyForAGoodFile) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  } cases[] = {
      {"good file", document(), kBadSite},
      {"empty file", write_file("empty.pelliwin-replay.json", ""), kInvalidFile},
      {"wrong name", document("match.json"), kNotADocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = open(c.path, "not an address");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
  }
}

TEST_F(HandoffTest, MapsLauncherFailures) {
  struct Case {
    const char* name;
    std::string launcher;
    std::string text;
  } cases[] = {
      {"missing program", (dir_ / "no-such-launcher").string(),
       "无法打开系统浏览器：No such file or directory (os error 2)"},
      {"program not executable", write_file("not-executable", "#!/bin/sh\n"),
       "无法打开系统浏览器：Permission denied (os error 13)"},
      {"non-zero exit", failing_launcher_, kBrowserNotOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = open_replay_in_browser(document(), std::string(kSite), c.launcher);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.text);
  }
}

TEST_F(HandoffTest, BridgeStillServesWhenTheLauncherFails) {
  auto result = open_replay_in_browser(document(), std::string(kSite), failing_launcher_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kBrowserNotOpened);
  // A browser that opened the address anyway still gets the document.
  std::string argument = recorded_argument();
  ASSERT_TRUE(argument.starts_with("1|"));
  EXPECT_EQ(body_of(fetch_document(split_page_address(argument.substr(2)), kSite)), kDocument);
}

TEST_F(HandoffTest, TwoCallsMakeTwoIndependentBridges) {
  auto first = open(document());
  auto second = open(document());
  ASSERT_TRUE(first.ok() && second.ok());
  PageAddress one = split_page_address(*first);
  PageAddress two = split_page_address(*second);
  EXPECT_NE(one.port, two.port);
  EXPECT_NE(one.token, two.token);
  // Each token opens its own bridge only.
  EXPECT_EQ(body_of(fetch_document({one.before_path, one.port, two.token, ""}, kSite)), "Forbidden");
  EXPECT_EQ(body_of(fetch_document(one, kSite)), kDocument);
  EXPECT_EQ(body_of(fetch_document(two, kSite)), kDocument);
}

}  // namespace
}  // namespace korvane
