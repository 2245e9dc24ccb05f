/*
 * Loads the manifest and holds the build check. Reading goes from opening the file, through
 * parsing its whole text, to the record rules in manifest_from_json; failures up to the read are
 * reported as unreadable, later ones as invalid, both with the path. The build is not compared
 * while reading, so a manifest naming another build loads normally until check_replay_build is
 * called.
 */
#include "replay_converter/export_manifest.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "replay_converter/json_record.h"
#include "replay_converter/line_reader.h"
#include "replay_converter/text.h"

namespace korvane {

namespace {

constexpr std::string_view kOpenFailed = "无法读取解析清单 {}：{}";
constexpr std::string_view kInvalid = "解析清单 {} 无效：{}";
constexpr std::string_view kOtherBuild = "当前转换器只验证了国服 13.02，回放版本为 {}";

}  // namespace

Result<ExportManifest> manifest_from_json(JsonValue value) {
  // The position in this list is the index into `fields`, so a new key must be added in step with
  // the reads below.
  static constexpr std::array<std::string_view, 1> kKeys = {"replay_build"};
  KORVANE_ASSIGN_OR_RETURN(auto fields, record_fields(value, "ExportManifest", kKeys));
  ExportManifest manifest;
  KORVANE_ASSIGN_OR_RETURN(manifest.replay_build, record_text(fields[0]));
  return manifest;
}

Result<ExportManifest> read_export_manifest(const std::filesystem::path& manifest_path) {
  std::string shown = path_text(manifest_path);
  // A folder, a FIFO or a file whose bytes cannot be read is "unreadable",
  // not an invalid manifest.
  Result<int> fd = open_regular_file_for_reading(manifest_path);
  if (!fd.ok()) return make_error(fill(kOpenFailed, {shown, fd.error()}));
  std::string text;
  // The status is tested only after the close, so the descriptor is released on failure too.
  Status read = read_to_end(*fd, text);
  ::close(*fd);
  if (!read.ok()) return make_error(fill(kOpenFailed, {shown, read.error()}));

  JsonLineParser parser;
  auto value = parser.parse(text);
  if (!value.ok()) return make_error(fill(kInvalid, {shown, value.error()}));
  auto manifest = manifest_from_json(*value);
  if (!manifest.ok()) return make_error(fill(kInvalid, {shown, manifest.error()}));
  return manifest;
}

Status check_replay_build(std::string_view build) {
  if (build == kAcceptedReplayBuild) return {};
  return make_error(fill(kOtherBuild, {build}));
}

}  // namespace korvane
