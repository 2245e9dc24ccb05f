#include "main/lineup_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "main/site_url.h"
#include "replay_converter/file_writer.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

// The fixed texts the page receives. The underlying error is never appended.
constexpr std::string_view kSiteAddressInvalid = "桌面端地址配置无效";
constexpr std::string_view kCatalogUnreachable = "暂时无法连接Korvane数据服务";
constexpr std::string_view kCatalogUnavailable = "点位数据暂时不可用，请稍后重试";
constexpr std::string_view kCatalogUnreadable = "点位数据读取失败";
constexpr std::string_view kCommentsUnreachable = "暂时无法连接Korvane社区服务";
constexpr std::string_view kCommentsUnavailable = "公开讨论暂时不可用，请稍后重试";
constexpr std::string_view kCommentsUnreadable = "公开讨论读取失败";
constexpr std::string_view kLineupNumberInvalid = "点位编号无效";
constexpr std::string_view kDataFolderNotFound = "无法定位桌面端本机资料目录";
constexpr std::string_view kDataFolderNotCreated = "无法创建桌面端本机资料目录";
constexpr std::string_view kCatalogNotSaved = "本机目录缓存保存失败";
constexpr std::string_view kNoOfflineCatalog = "本机还没有离线点位目录，请先连接网络同步一次";

Error fixed_error(std::string_view text) { return make_error(std::string(text)); }

// The two site requests differ only in path, query pair and texts.
struct SiteRequest {
  std::string path;
  std::string_view query_key;
  std::string_view query_value;
  std::string_view unreachable_text;
  std::string_view unavailable_text;
  std::string_view unreadable_text;
};

SiteRequest catalog_request() {
  return {"/api/lineups", "status", "已发布", kCatalogUnreachable, kCatalogUnavailable,
          kCatalogUnreadable};
}

SiteRequest comments_request(std::uint64_t lineup_number) {
  return {"/api/lineups/" + std::to_string(lineup_number) + "/comments", "sort", "latest",
          kCommentsUnreachable, kCommentsUnavailable, kCommentsUnreadable};
}

// Sends the request to the configured site and answers the body as text.
Result<std::string> fetch_site_text(const DesktopRuntime& runtime, const SiteRequest& request) {
  Result<SiteUrl> url = SiteUrl::parse(runtime.site_url);
  if (!url.ok()) return fixed_error(kSiteAddressInvalid);
  // The configured path goes; scheme, user information, host, port and
  // query stay.
  url->set_path(request.path);
  url->append_query_pair(request.query_key, request.query_value);

  const Result<HttpResponse> response =
      runtime.http_client.get(url->request_target_url(), {{"accept", "application/json"}});
  if (!response.ok()) return fixed_error(request.unreachable_text);
  if (response->status < 200 || response->status > 299) return fixed_error(request.unavailable_text);
  if (!response->body_complete) return fixed_error(request.unreadable_text);
  // A charset in the response headers is not honoured: the site speaks UTF-8.
  return utf8_lossy(response->body);
}

// Replaces `target` whole with `content`: the bytes go to a new file in the
// same folder, reach the disk, and then take the target's name in one rename.
// A write that fails part-way leaves the previous file as it was, and the
// new file is gone with the writer.
Status replace_file(const std::filesystem::path& target, std::string_view content) {
  FileWriter writer;
  if (!writer.create_temporary(target.parent_path(), fill(".{}.", {target.filename().native()})).ok()) {
    return fixed_error(kCatalogNotSaved);
  }
  writer.append(content.data(), content.size());
  if (!writer.finish().ok() || writer.place_replacing(target)) return fixed_error(kCatalogNotSaved);
  return {};
}

// The whole file as bytes, or nothing when it is not a regular file or
// cannot be opened or read. The open never blocks: this runs on the window's
// thread, and a FIFO in the file's place would freeze the window.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  Result<int> fd = open_regular_file_for_reading(path);
  if (!fd.ok()) return std::nullopt;
  std::string bytes;
  const Status read = read_to_end(*fd, bytes);
  ::close(*fd);
  if (!read.ok()) return std::nullopt;
  return bytes;
}

}  // namespace

Result<std::uint64_t> parse_lineup_number(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return fixed_error(kLineupNumberInvalid);
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // from_chars alone would accept neither a sign nor white space, but it
  // would stop at the first non-digit instead of refusing the text.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fixed_error(kLineupNumberInvalid);
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return fixed_error(kLineupNumberInvalid);
  }
  return number;
}

Result<std::filesystem::path> offline_catalog_path(const RoamingDataFolder& app) {
  if (!app) return fixed_error(kDataFolderNotFound);
  Result<std::filesystem::path> folder = app();
  if (!folder.ok()) return fixed_error(kDataFolderNotFound);
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error || !std::filesystem::is_directory(*folder, error)) {
    return fixed_error(kDataFolderNotCreated);
  }
  return *folder / kOfflineCatalogFileName;
}

Result<std::string> desktop_public_lineups(const DesktopRuntime& runtime) {
  return fetch_site_text(runtime, catalog_request());
}

Result<std::string> desktop_sync_catalog(const RoamingDataFolder& app, const DesktopRuntime& runtime) {
  KORVANE_ASSIGN_OR_RETURN(std::string body, fetch_site_text(runtime, catalog_request()));
  KORVANE_ASSIGN_OR_RETURN(const std::filesystem::path path, offline_catalog_path(app));
  KORVANE_RETURN_IF_ERROR(replace_file(path, body));
  return body;
}

Result<std::string> desktop_offline_catalog(const RoamingDataFolder& app) {
  KORVANE_ASSIGN_OR_RETURN(const std::filesystem::path path, offline_catalog_path(app));
  std::optional<std::string> text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return fixed_error(kNoOfflineCatalog);
  return std::move(*text);
}

Result<std::string> desktop_public_comments(std::string_view lineup_id,
                                            const DesktopRuntime& runtime) {
  KORVANE_ASSIGN_OR_RETURN(const std::uint64_t number, parse_lineup_number(lineup_id));
  return fetch_site_text(runtime, comments_request(number));
}

}  // namespace korvane
