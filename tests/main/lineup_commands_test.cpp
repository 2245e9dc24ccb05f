/*
 * Runs the lineup commands against a local test server and a scratch folder, and checks the
 * requests sent, the answers and error texts, and the files left on disk. Two commands only relay
 * a body from the site; the sync command fetches the catalog first, then creates the data folder
 * and stores the text; the offline command reads that stored file. The steps have their own error
 * texts, so the expected text shows how far a command got. The fixture names a data folder that
 * does not exist yet, since creating it is part of what is tested.
 */
#include "main/lineup_commands.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "main/test_http_server.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::LocalSiteTest;
using testing::RefusingPort;
using testing::Reply;

constexpr char kCatalogPath[] = "/api/lineups";
// Written as it must stand in the request line, already percent-encoded.
constexpr char kCatalogQuery[] = "status=%E5%B7%B2%E5%8F%91%E5%B8%83";
constexpr char kCommentsPath[] = "/api/lineups/7/comments";
// Long enough for any local answer, short enough that a stalled server ends
// the test quickly.
constexpr std::chrono::milliseconds kShortTimeout{1000};

// The tests compare these answers in full, so a changed wording in the commands must be changed
// here too.
constexpr char kAddressInvalid[] = "桌面端地址配置无效";
constexpr char kCatalogUnreachable[] = "暂时无法连接Korvane数据服务";
constexpr char kCatalogUnavailable[] = "点位数据暂时不可用，请稍后重试";
constexpr char kCatalogUnreadable[] = "点位数据读取失败";
constexpr char kCommentsUnreachable[] = "暂时无法连接Korvane社区服务";
constexpr char kCommentsUnavailable[] = "公开讨论暂时不可用，请稍后重试";
constexpr char kCommentsUnreadable[] = "公开讨论读取失败";
constexpr char kLineupNumberInvalid[] = "点位编号无效";
constexpr char kFolderNotFound[] = "无法定位桌面端本机资料目录";
constexpr char kFolderNotCreated[] = "无法创建桌面端本机资料目录";
constexpr char kCatalogNotSaved[] = "本机目录缓存保存失败";
constexpr char kNoOfflineCatalog[] = "本机还没有离线点位目录，请先连接网络同步一次";

// Reads in binary, so the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed assertion here leaves only this helper, not the calling test, which goes on with a
// failure recorded.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

// Sorted because directory iteration has no fixed order. Hidden entries are listed as well, so a
// leftover temporary file shows up whatever its name.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class LineupCommandsTest : public LocalSiteTest {
 protected:
  void SetUp() override {
    LocalSiteTest::SetUp();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // then holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "lineup-commands-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    // Not created here: the commands create it themselves.
    data_folder_ = scratch_ / "roaming" / "com.korvane.desktop";
  }
  void TearDown() override {
    LocalSiteTest::TearDown();
    // With an error code remove_all reports a failed deletion there instead of throwing, so
    // clean-up does not fail the test.
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // The rest becomes the tail of the configured site address, so tests can give it a path, a query
  // or a fragment.
  DesktopRuntime runtime(std::string_view rest = "",
                         std::chrono::milliseconds timeout = kHttpTotalTimeout) const {
    return DesktopRuntime{server_.url(rest), HttpClient(timeout)};
  }
  // Captures the folder by value, so the resolver stays usable on its own without the fixture.
  RoamingDataFolder app() const {
    return [folder = data_folder_]() -> Result<fs::path> { return folder; };
  }
  fs::path catalog_file() const { return data_folder_ / "published-lineups.json"; }

  fs::path scratch_;
  fs::path data_folder_;
};

// The configured path and fragment are dropped and the configured query is kept in front:
// /base?x=1 becomes /api/lineups?x=1& followed by the catalog query.
TEST_F(LineupCommandsTest, CatalogRequestReplacesThePathAndKeepsTheQuery) {
  struct Case {
    const char* base_rest;
    std::string target;
  } cases[] = {
      {"", std::string(kCatalogPath) + "?" + kCatalogQuery},
      {"/base?x=1", std::string(kCatalogPath) + "?x=1&" + kCatalogQuery},
      {"/base/deeper/#top", std::string(kCatalogPath) + "?" + kCatalogQuery},
  };
  server_.on(kCatalogPath, Reply::ok("{\"lineups\":[]}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base_rest);
    // The request log grows over all rows, so each row compares against the count before it.
    const size_t before = server_.requests().size();
    const Result<std::string> answer = desktop_public_lineups(runtime(c.base_rest));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "{\"lineups\":[]}");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().request_line, "GET " + c.target + " HTTP/1.1");
  }
}

TEST_F(LineupCommandsTest, RequestsCarryJsonAcceptAndUserAgentOnly) {
  server_.on(kCatalogPath, Reply::ok("[]"));
  server_.on(kCommentsPath, Reply::ok("[]"));
  ASSERT_TRUE(desktop_public_lineups(runtime()).ok());
  ASSERT_TRUE(desktop_public_comments("7", runtime()).ok());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.request_line);
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("user-agent"), "KorvaneDesktop/0.1");
    EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server_.port()));
    EXPECT_EQ(request.headers.size(), 3u) << "only host, user agent and accept";
    EXPECT_FALSE(request.header("cookie"));
  }
}

TEST_F(LineupCommandsTest, LineupNumberTable) {
  // The range is that of an unsigned 64-bit integer: 18446744073709551615 is the largest accepted
  // and one more is refused. A single leading plus and leading zeros are allowed, so +007 gives 7.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7a", std::nullopt},
      {"++7", std::nullopt},
      {"+-7", std::nullopt},
      {"\xEF\xBC\x97", std::nullopt},  // a full-width seven is no ASCII digit
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"7", 7},
      {"+007", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
  };
  // Only number 7 has a reply. The rows for 0 and the largest number check just the address that
  // was asked for, not the answer.
  server_.on(kCommentsPath, Reply::ok("[]"));
  for (const Case& c : cases) {
    SCOPED_TRACE("lineupId \"" + c.text + "\"");
    const Result<std::uint64_t> parsed = parse_lineup_number(c.text);
    // Stops here on a mismatch, because the code below reads parsed as a value or as an error
    // according to the row.
    ASSERT_EQ(parsed.ok(), c.number.has_value());
    const size_t before = server_.requests().size();
    const Result<std::string> answer = desktop_public_comments(c.text, runtime());
    const auto requests = server_.requests();
    if (!c.number) {
      EXPECT_EQ(parsed.error(), kLineupNumberInvalid);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), kLineupNumberInvalid);
      EXPECT_EQ(requests.size(), before) << "an invalid number sends no request";
      continue;
    }
    EXPECT_EQ(*parsed, *c.number);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target(),
              "/api/lineups/" + std::to_string(*c.number) + "/comments?sort=latest");
  }
}

// The number is written back in its plain form, so +007 is asked for as 7, and the configured
// query comes before the sort order.
TEST_F(LineupCommandsTest, CommentsRequestKeepsTheConfiguredQuery) {
  server_.on(kCommentsPath, Reply::ok("{\"comments\":[]}"));
  const Result<std::string> answer = desktop_public_comments("+007", runtime("/base?x=1"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "{\"comments\":[]}");
  EXPECT_EQ(server_.requests().back().target(), "/api/lineups/7/comments?x=1&sort=latest");
}

TEST_F(LineupCommandsTest, OnlyStatus2xxAnswersTheBody) {
  struct Case {
    // The rows 299 and 300 mark the upper edge of the accepted range. The 300 reply carries no
    // Location header, so there is nothing to follow.
    int status;
    bool answered;
  } cases[] = {{200, true}, {204, true}, {299, true}, {300, false},
               {304, false}, {404, false}, {500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A 204 or 304 answer carries no body by definition.
    const std::string body = c.status == 204 || c.status == 304 ? "" : "site body";
    server_.on(kCatalogPath, Reply{c.status, body, {}, Reply::Delivery::kWhole});
    server_.on(kCommentsPath, Reply{c.status, body, {}, Reply::Delivery::kWhole});
    const Result<std::string> catalog = desktop_public_lineups(runtime());
    const Result<std::string> comments = desktop_public_comments("7", runtime());
    if (c.answered) {
      ASSERT_TRUE(catalog.ok()) << catalog.error();
      ASSERT_TRUE(comments.ok()) << comments.error();
      EXPECT_EQ(*catalog, body);
      EXPECT_EQ(*comments, body);
    } else {
      ASSERT_FALSE(catalog.ok());
      ASSERT_FALSE(comments.ok());
      EXPECT_EQ(catalog.error(), kCatalogUnavailable);
      EXPECT_EQ(comments.error(), kCommentsUnavailable);
    }
  }
}

// The error text depends on the step that failed: an unusable address, no response head, or a body
// that did not arrive whole. Sync must answer the same texts as the plain catalog command, since
// its request comes before any work on disk.
TEST_F(LineupCommandsTest, TransportFailuresAnswerTheirStepTexts) {
  const RefusingPort refusing;
  struct Case {
    const char* name;
    std::string site_url;
    Reply reply;
    std::string catalog_text;
    std::string comments_text;
  } cases[] = {
      {"empty address", "", Reply::ok("x"), kAddressInvalid, kAddressInvalid},
      {"no address at all", "korvane site", Reply::ok("x"), kAddressInvalid, kAddressInvalid},
      {"connection refused", refusing.url(), Reply::ok("x"),
       kCatalogUnreachable, kCommentsUnreachable},
      {"refused scheme", "file:///etc", Reply::ok("x"), kCatalogUnreachable, kCommentsUnreachable},
      {"stall before the head", server_.url(), Reply{200, "x", {}, Reply::Delivery::kStallBeforeHead},
       kCatalogUnreachable, kCommentsUnreachable},
      {"stall in the body", server_.url(), Reply{200, "0123456789", {}, Reply::Delivery::kStallInBody},
       kCatalogUnreadable, kCommentsUnreadable},
      {"body cut short", server_.url(), Reply{200, "0123456789", {}, Reply::Delivery::kCutInBody},
       kCatalogUnreadable, kCommentsUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on(kCatalogPath, c.reply);
    server_.on(kCommentsPath, c.reply);
    // A stalled row waits out the timeout three times, once per command, so the short one keeps
    // the test fast.
    const DesktopRuntime site{c.site_url, HttpClient(kShortTimeout)};
    const Result<std::string> catalog = desktop_public_lineups(site);
    const Result<std::string> synced = desktop_sync_catalog(app(), site);
    const Result<std::string> comments = desktop_public_comments("7", site);
    ASSERT_FALSE(catalog.ok());
    ASSERT_FALSE(synced.ok());
    ASSERT_FALSE(comments.ok());
    EXPECT_EQ(catalog.error(), c.catalog_text);
    EXPECT_EQ(synced.error(), c.catalog_text);
    EXPECT_EQ(comments.error(), c.comments_text);
    EXPECT_FALSE(fs::exists(data_folder_)) << "a failed request touches no file";
  }
}

TEST_F(LineupCommandsTest, RedirectIsFollowedToTheFinalAnswer) {
  server_.on(kCatalogPath, Reply::redirect("/moved/catalog"));
  server_.on("/moved/catalog", Reply::ok("{\"lineups\":[1]}"));
  const Result<std::string> answer = desktop_public_lineups(runtime());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "{\"lineups\":[1]}");
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Invalid bytes become U+FFFD, which is EF BF BD in UTF-8: FF and FE give one each, while the
// cut-off sequence E4 BA gives a single one. The repaired text is what gets stored, so the offline
// command, which refuses invalid UTF-8, can read it back.
TEST_F(LineupCommandsTest, BodiesAreRelayedAsLossyUtf8AndStoredTheSame) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"not JSON", "<html>not json {", "<html>not json {"},
      {"valid UTF-8", "{\"name\":\"亚海悬城\"}", "{\"name\":\"亚海悬城\"}"},
      {"invalid UTF-8", "[\"a\xFF\xFE\",\"\xE4\xBA\"]",
       "[\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The declared charset is not honoured: the body is read as UTF-8.
    server_.on(kCatalogPath, Reply{200, c.body, {{"Content-Type", "application/json; charset=latin1"}}});
    server_.on(kCommentsPath, Reply::ok(c.body));
    const Result<std::string> synced = desktop_sync_catalog(app(), runtime());
    ASSERT_TRUE(synced.ok()) << synced.error();
    EXPECT_EQ(*synced, c.text);
    EXPECT_EQ(read_file(catalog_file()), c.text);
    const Result<std::string> offline = desktop_offline_catalog(app());
    ASSERT_TRUE(offline.ok()) << offline.error();
    EXPECT_EQ(*offline, c.text);
    const Result<std::string> comments = desktop_public_comments("7", runtime());
    ASSERT_TRUE(comments.ok()) << comments.error();
    EXPECT_EQ(*comments, c.text);
  }
  EXPECT_EQ(folder_entries(data_folder_), std::vector<std::string>{"published-lineups.json"})
      << "no temporary file is left behind";
}

TEST_F(LineupCommandsTest, PublicLineupsTouchesNoFile) {
  server_.on(kCatalogPath, Reply::ok("[]"));
  ASSERT_TRUE(desktop_public_lineups(runtime()).ok());
  EXPECT_FALSE(fs::exists(data_folder_));
}

// Asking for the file's path creates the folder, so the folder exists afterwards although the
// answer is an error.
TEST_F(LineupCommandsTest, OfflineCatalogBeforeAnySyncLeavesTheEmptyFolder) {
  const Result<std::string> offline = desktop_offline_catalog(app());
  ASSERT_FALSE(offline.ok());
  EXPECT_EQ(offline.error(), kNoOfflineCatalog);
  EXPECT_TRUE(fs::is_directory(data_folder_));
  EXPECT_TRUE(fs::is_empty(data_folder_));
}

// Stored text is checked strictly and not repaired: one invalid byte makes the whole file count as
// no catalog. An empty file is valid and gives an empty answer, which must not be confused with a
// missing one.
TEST_F(LineupCommandsTest, OfflineCatalogAnswersOnlyReadableUtf8) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // absent: a directory takes the file's name
    std::optional<std::string> answer;
  } cases[] = {
      {"stored text", std::string("{\"lineups\":[]}"), std::string("{\"lineups\":[]}")},
      {"empty file", std::string(), std::string()},
      {"invalid UTF-8", std::string("[\"\xFF\"]"), std::nullopt},
      {"a directory", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty folder; the entry left by the row before may be a file or a
    // directory.
    fs::remove_all(data_folder_);
    fs::create_directories(data_folder_);
    if (c.content) {
      write_file(catalog_file(), *c.content);
    } else {
      fs::create_directory(catalog_file());
    }
    const Result<std::string> offline = desktop_offline_catalog(app());
    if (c.answer) {
      ASSERT_TRUE(offline.ok()) << offline.error();
      EXPECT_EQ(*offline, *c.answer);
    } else {
      ASSERT_FALSE(offline.ok());
      EXPECT_EQ(offline.error(), kNoOfflineCatalog);
    }
  }
}

// The offline catalog is read on the window's thread: a FIFO in the file's
// place must not block the open (the window would freeze), nor may a device
// without end be read. Both are "no offline catalog".
TEST_F(LineupCommandsTest, OfflineCatalogThatIsNotARegularFileIsNotRead) {
  struct Case {
    const char* name;
    // Both calls answer 0 on success, which the assertion in the loop relies on; the lambdas
    // capture nothing and so convert to a plain function pointer.
    int (*make)(const char* path);
  } cases[] = {
      {"FIFO without a writer", [](const char* at) { return ::mkfifo(at, 0600); }},
      {"link to /dev/zero", [](const char* at) { return ::symlink("/dev/zero", at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_folder_);
    fs::create_directories(data_folder_);
    ASSERT_EQ(c.make(catalog_file().c_str()), 0);
    const Result<std::string> offline = desktop_offline_catalog(app());
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error(), kNoOfflineCatalog);
  }
}

// One row fails on the status and the other while the body is arriving; both must end before the
// stored file is replaced.
TEST_F(LineupCommandsTest, FailedSyncKeepsTheLastGoodCatalog) {
  server_.on(kCatalogPath, Reply::ok("good catalog"));
  ASSERT_TRUE(desktop_sync_catalog(app(), runtime()).ok());

  struct Case {
    const char* name;
    Reply reply;
    std::string text;
  } cases[] = {
      {"status 503", Reply{503, "maintenance", {}, Reply::Delivery::kWhole}, kCatalogUnavailable},
      {"body cut short", Reply{200, "new catalog", {}, Reply::Delivery::kCutInBody},
       kCatalogUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on(kCatalogPath, c.reply);
    const Result<std::string> synced = desktop_sync_catalog(app(), runtime());
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), c.text);
    const Result<std::string> offline = desktop_offline_catalog(app());
    ASSERT_TRUE(offline.ok()) << offline.error();
    EXPECT_EQ(*offline, "good catalog");
  }
}

TEST_F(LineupCommandsTest, SyncReplacesTheWholeFile) {
  // The second catalog is shorter than this one: writing over the old bytes without truncating
  // would leave the tail of the first.
  server_.on(kCatalogPath, Reply::ok("a much longer first catalog"));
  ASSERT_TRUE(desktop_sync_catalog(app(), runtime()).ok());
  server_.on(kCatalogPath, Reply::ok("short"));
  ASSERT_TRUE(desktop_sync_catalog(app(), runtime()).ok());
  EXPECT_EQ(read_file(catalog_file()), "short");
}

TEST_F(LineupCommandsTest, WriteIntoADirectoryFailsAndLeavesNoTemporaryFile) {
  // A directory with a file in it takes the catalog's name, so no file can be put in its place.
  // The sync must report that, keep the directory's content and leave no second entry beside it.
  fs::create_directories(catalog_file());
  write_file(catalog_file() / "inside", "kept");
  server_.on(kCatalogPath, Reply::ok("new catalog"));
  const Result<std::string> synced = desktop_sync_catalog(app(), runtime());
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error(), kCatalogNotSaved);
  EXPECT_EQ(read_file(catalog_file() / "inside"), "kept");
  EXPECT_EQ(folder_entries(data_folder_), std::vector<std::string>{"published-lineups.json"});
}

// A write that fails part-way (here: the process's file size limit, which
// binds root too) must leave the previous catalog whole.
TEST_F(LineupCommandsTest, WriteFailingPartWayKeepsTheOldFile) {
  constexpr rlim_t kFileSizeLimit = 1024;
  server_.on(kCatalogPath, Reply::ok("old catalog"));
  ASSERT_TRUE(desktop_sync_catalog(app(), runtime()).ok());
  // Four times the limit, so 4096 bytes: the write can get through the first 1024 and then fail.
  server_.on(kCatalogPath, Reply::ok(std::string(4 * kFileSizeLimit, 'n')));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Past the limit a write fails with EFBIG instead of stopping the process.
  const auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  rlimit limited = saved;
  limited.rlim_cur = kFileSizeLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Result<std::string> synced = desktop_sync_catalog(app(), runtime());
  // The limit and the signal handler apply to the whole process, so both are put back before the
  // checks on the result, which may leave the test early.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error(), kCatalogNotSaved);
  EXPECT_EQ(read_file(catalog_file()), "old catalog");
  EXPECT_EQ(folder_entries(data_folder_), std::vector<std::string>{"published-lineups.json"});
}

// Two rows fail to name a folder and two fail to create it. Each row goes through the path
// function and both commands that use the folder, which must agree on the text.
TEST_F(LineupCommandsTest, DataFolderFailures) {
  const fs::path blocker = scratch_ / "a-file";
  write_file(blocker, "not a folder");
  struct Case {
    const char* name;
    RoamingDataFolder app;
    std::string text;
  } cases[] = {
      {"resolver fails", [] { return Result<fs::path>(make_error("no home")); }, kFolderNotFound},
      {"no resolver", RoamingDataFolder(), kFolderNotFound},
      {"parent is a file", [blocker] { return Result<fs::path>(blocker / "app"); }, kFolderNotCreated},
      {"folder is a file", [blocker] { return Result<fs::path>(blocker); }, kFolderNotCreated},
  };
  server_.on(kCatalogPath, Reply::ok("catalog"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<fs::path> path = offline_catalog_path(c.app);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), c.text);
    // Sync fails only after its request, so the count rises by one even though nothing can be
    // stored.
    const size_t before = server_.requests().size();
    const Result<std::string> synced = desktop_sync_catalog(c.app, runtime());
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), c.text);
    EXPECT_EQ(server_.requests().size(), before + 1) << "the catalog is fetched first";
    const Result<std::string> offline = desktop_offline_catalog(c.app);
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error(), c.text);
  }
  EXPECT_EQ(read_file(blocker), "not a folder");
}

// The answer names where the catalog belongs, not that it exists; callers still have to handle a
// missing file.
TEST_F(LineupCommandsTest, OfflineCatalogPathCreatesTheFolderButNotTheFile) {
  const Result<fs::path> path = offline_catalog_path(app());
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, catalog_file());
  EXPECT_TRUE(fs::is_directory(data_folder_));
  EXPECT_FALSE(fs::exists(*path));
  // An existing folder is no error.
  EXPECT_TRUE(offline_catalog_path(app()).ok());
}

}  // namespace
}  // namespace korvane
