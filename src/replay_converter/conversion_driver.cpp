#include "replay_converter/conversion_driver.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/process.h"
#include "replay_converter/conversion_body.h"
#include "replay_converter/input_limits.h"
#include "replay_converter/text.h"
#include "replay_converter/work_folder.h"

namespace korvane {
namespace {

constexpr std::string_view kInvalidReplay = "请选择有效的 .vrf 回放文件";
constexpr std::string_view kParserOverrideMissing = "KORVANE_REPLAY_PARSER 指向的文件不存在";
constexpr std::string_view kNoResourceDir = "无法定位桌面端资源目录";
constexpr std::string_view kParserNotBundled =
    "本开发包尚未包含国服回放解析器；请先构建 replay-parser sidecar";
constexpr std::string_view kNoLocalDataDir = "无法定位桌面端临时目录";
constexpr std::string_view kWorkDirFailed = "无法创建回放转换临时目录：{}";
constexpr std::string_view kParserNotStarted = "无法启动国服回放解析器：{}";
constexpr std::string_view kParserFailed = "回放解析失败：{}";
constexpr std::string_view kUnknownParserError = "未知解析错误";

constexpr const char* kParserOverrideVariable = "KORVANE_REPLAY_PARSER";


// An existing file, links followed; a directory or a missing path is not one.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// The sidecar to run: the override variable when it holds valid UTF-8,
// otherwise the first bundled candidate under the resource directory.
Result<std::filesystem::path> locate_sidecar(const PathResolver& paths) {
  if (const char* override_value = std::getenv(kParserOverrideVariable);
      override_value != nullptr && is_valid_utf8(override_value)) {
    std::filesystem::path sidecar(override_value);
    if (!is_existing_file(sidecar)) return make_error(std::string(kParserOverrideMissing));
    return sidecar;
  }
  std::optional<std::filesystem::path> resources = paths.resource_dir();
  if (!resources) return make_error(std::string(kNoResourceDir));
  for (const char* candidate : {"replay-parser/CliReader.exe", "replay-parser/CliReader"}) {
    std::filesystem::path sidecar = *resources / candidate;
    if (is_existing_file(sidecar)) return sidecar;
  }
  return make_error(std::string(kParserNotBundled));
}

// Whole milliseconds since 1970; 0 for a clock set before it.
std::uint64_t milliseconds_since_epoch() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

// The milliseconds for a new work directory name. Two conversions started by
// this process within one millisecond would otherwise share a directory (and
// one would remove the other's exports), so each call takes a value above the
// last one handed out.
std::uint64_t work_dir_milliseconds() {
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t now = milliseconds_since_epoch();
  std::uint64_t previous = last.load();
  std::uint64_t chosen;
  do {
    chosen = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, chosen));
  return chosen;
}

// The last line of the sidecar's standard error, which names what went
// wrong. A line end at the very end starts no further line, so the line
// before it counts; "\r" belongs to a "\r\n" line end.
std::string last_error_line(std::string_view standard_error) {
  std::string text = utf8_lossy(standard_error);
  if (text.empty()) return std::string(kUnknownParserError);
  std::string_view rest = text;
  if (rest.back() == '\n') {
    rest.remove_suffix(1);
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  }
  const std::size_t line_start = rest.rfind('\n');
  return std::string(line_start == std::string_view::npos ? rest : rest.substr(line_start + 1));
}

}  // namespace

Result<ConversionSummary> convert_vrf_replay(const PathResolver& paths,
                                             const std::filesystem::path& replay_path) {
  return convert_vrf_replay(paths, replay_path, [](const std::filesystem::path& work_dir,
                                                   const std::filesystem::path& replay) {
    return build_replay_document(work_dir, replay);
  });
}

Result<ConversionSummary> convert_vrf_replay(const PathResolver& paths,
                                             const std::filesystem::path& replay_path,
                                             const ConversionBody& body) {
  // A path holding NUL names no file: every system call would see it cut at
  // the NUL, a different path than the one checked.
  const std::string& replay_text = replay_path.native();
  if (replay_text.find('\0') != std::string::npos || !has_vrf_extension(replay_text) ||
      !is_existing_file(replay_path)) {
    return make_error(std::string(kInvalidReplay));
  }
  KORVANE_ASSIGN_OR_RETURN(const std::filesystem::path sidecar, locate_sidecar(paths));

  std::optional<std::filesystem::path> local_data = paths.local_data_dir();
  if (!local_data) return make_error(std::string(kNoLocalDataDir));
  // Conversions killed earlier left their work folders behind; this one
  // removes those whose process has ended before it makes its own.
  remove_abandoned_work_folders(*local_data);
  // Removed with everything in it when the conversion leaves, whatever the
  // outcome; a failed removal changes nothing about the result.
  Result<WorkFolder> work_folder = WorkFolder::create(*local_data, current_process_id(), work_dir_milliseconds);
  if (!work_folder.ok()) return make_error(fill(kWorkDirFailed, {work_folder.error()}));
  const std::filesystem::path& work_dir = work_folder->path();

  std::error_code run_error;
  const CapturedRun run = run_captured(sidecar, {"export", replay_path, "--output", work_dir, "--profile", "viewer"},
                                       run_error, kSidecarOutputTailBytes);
  // A parser ended by a signal did start: it failed like one with an exit
  // code other than 0.
  const bool ended_by_signal = run_error && run_error.category() == child_signal_category();
  if (run_error && !ended_by_signal) return make_error(fill(kParserNotStarted, {system_error_text(run_error)}));
  if (ended_by_signal || run.exit_code != 0) {
    return make_error(fill(kParserFailed, {last_error_line(run.standard_error)}));
  }

  return body(work_dir, replay_path);
}

}  // namespace korvane
