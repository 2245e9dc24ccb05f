#include "replay_converter/conversion_body.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::string_view kManifestUnreadable = "无法读取解析清单 {}：{}";

// Interim: stands for every later step until the full body replaces this
// file. It is not one of the texts the page is meant to show.
constexpr std::string_view kConversionUnfinished = "回放转换尚未完成";

}  // namespace

Result<ConversionSummary> build_replay_document(const std::filesystem::path& work_dir,
                                                const std::filesystem::path& /*replay_path*/) {
  const std::filesystem::path manifest_path = work_dir / "manifest.json";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> manifest(std::fopen(manifest_path.c_str(), "rb"),
                                                           &std::fclose);
  if (!manifest) {
    const int open_error = errno;
    return make_error(fill(kManifestUnreadable, {path_text(manifest_path), system_error_text(open_error)}));
  }
  return make_error(std::string(kConversionUnfinished));
}

}  // namespace korvane
