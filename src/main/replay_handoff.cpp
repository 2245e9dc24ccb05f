#include "main/replay_handoff.h"

#include "main/json_check.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "main/replay_bridge.h"
#include "main/site_url.h"
#include "platform/loopback_socket.h"
#include "platform/random.h"
#include "replay_converter/fatal.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/text.h"

namespace korvane {

namespace {

// Error texts of the hand-off, in the order of the steps that give them.
// Where a system error belongs to the text, its own text follows the colon.
constexpr std::string_view kReadReplayFailed = "无法读取转换后的回放：";
constexpr std::string_view kReplayFileInvalid = "转换后的回放文件无效或超过 512MB 安全限制";
constexpr std::string_view kNotAReplayDocument = "只允许打开由Korvane转换器生成的回放 JSON";
constexpr std::string_view kReplayJsonDamaged = "转换后的回放 JSON 已损坏";
constexpr std::string_view kSiteUrlInvalid = "桌面端网站地址配置无效";
constexpr std::string_view kBindListenerFailed = "无法启动本机回放交接通道：";
constexpr std::string_view kConfigureListenerFailed = "无法配置本机回放交接通道：";
constexpr std::string_view kListenerAddressFailed = "无法读取本机回放交接地址：";
constexpr std::string_view kBrowserStartFailed = "无法打开系统浏览器：";
constexpr std::string_view kBrowserNotOpened = "系统浏览器没有成功打开，请点击“重新打开回放”";

// A UTF-8 byte-order mark, which is not JSON white space.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The name rule: valid UTF-8 and ending with the suffix exactly, which also
// makes it at least as long as the suffix.
bool is_replay_document_name(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return is_valid_utf8(name) && name.ends_with(kReplayDocumentSuffix);
}

// Reads the whole file, however long it has become since its size was read.
// The file is opened only as a regular file and without blocking: the path
// may have been replaced by a FIFO since its metadata was read.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uintmax_t expected_size) {
  Result<int> fd = open_regular_file_for_reading(path);
  if (!fd.ok()) return make_error(std::string(kReadReplayFailed) + fd.error());
  std::string bytes;
  bytes.reserve(expected_size);
  const Status read = read_to_end(*fd, bytes);
  ::close(*fd);
  if (!read.ok()) return make_error(std::string(kReadReplayFailed) + read.error());
  return bytes;
}

}  // namespace

std::string hex_token(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

Result<std::string> open_replay_in_browser(std::string replay_json_path, std::string site_url,
                                           std::string_view browser_launcher) {
  // A path holding NUL names no file: every system call would see it cut at
  // the NUL, so the checks below would judge another file than the name.
  if (replay_json_path.find('\0') != std::string::npos) {
    return system_failure(kReadReplayFailed, std::make_error_code(std::errc::invalid_argument));
  }
  const std::filesystem::path path(std::move(replay_json_path));

  // The file's own metadata: a symbolic link is judged as the link, never
  // by its target.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error) return system_failure(kReadReplayFailed, error);
  // Links, directories and other special files never hold a document (their
  // own size on Linux is 0 or meaningless).
  if (status.type() != std::filesystem::file_type::regular) return make_error(std::string(kReplayFileInvalid));
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return system_failure(kReadReplayFailed, error);
  if (size == 0 || size > kMaxReplayDocumentBytes) return make_error(std::string(kReplayFileInvalid));

  if (!is_replay_document_name(path)) return make_error(std::string(kNotAReplayDocument));

  KORVANE_ASSIGN_OR_RETURN(std::string replay_bytes, read_whole_file(path, size));
  if (replay_bytes.starts_with(kByteOrderMark) || !is_one_json_text(replay_bytes)) return make_error(std::string(kReplayJsonDamaged));

  auto parsed = SiteUrl::parse(site_url);
  if (!parsed.ok()) return make_error(std::string(kSiteUrlInvalid));
  SiteUrl page = std::move(parsed).value();
  std::string allowed_origin = page.origin();

  Socket listener = listen_on_loopback(error);
  if (error) return system_failure(kBindListenerFailed, error);
  if ((error = set_non_blocking(listener))) return system_failure(kConfigureListenerFailed, error);
  const std::uint16_t port = local_port(listener, error);
  if (error) return system_failure(kListenerAddressFailed, error);

  std::array<std::uint8_t, kBridgeTokenBytes> token_bytes;
  if (std::error_code random_error = fill_random_bytes(token_bytes)) {
    fatal_fault("the system random generator failed: " + system_error_text(random_error));
  }
  const std::string token = hex_token(token_bytes);

  page.set_path(kReplayPagePath);
  page.clear_query();
  page.append_query_pair("desktopBridge", std::to_string(port));
  page.append_query_pair("desktopToken", token);
  std::string page_address = page.href();

  ReplayBridge bridge{std::move(listener), std::string(kBridgePathPrefix) + token, std::move(allowed_origin),
                      std::move(replay_bytes)};
  try {
    // Nobody waits for the bridge: it ends by itself once served or expired.
    std::thread(serve_replay_bridge, std::move(bridge), BridgeTimings{}).detach();
  } catch (const std::system_error& thread_error) {
    // The bridge, and with it the listener, is gone with the failed thread's arguments.
    fatal_fault(std::string("failed to spawn thread: ") + thread_error.what());
  }

  const LauncherRun run = run_browser_launcher(page_address, browser_launcher);
  if (run.start_error) return system_failure(kBrowserStartFailed, run.start_error);
  if (!run.exited_zero) return make_error(std::string(kBrowserNotOpened));
  return page_address;
}

}  // namespace korvane
