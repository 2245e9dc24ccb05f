#include "replay_converter/map_recognition.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "replay_converter/line_reader.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::size_t kReplayReadSize = 1024 * 1024;
// Longer than any of the forms a code name is matched in.
constexpr std::size_t kCarriedWindow = 256;

// The three forms of one calibration's code name, lower-cased once.
struct MapNameForms {
  const MapCalibration* calibration;
  std::string at_start;     // "{code}_c"
  std::string folder;       // "/maps/{code}/"
  std::string file_prefix;  // "maps/{code}_"
};

const std::vector<MapNameForms>& map_name_forms() {
  static const std::vector<MapNameForms> forms = [] {
    std::vector<MapNameForms> out;
    for (const MapCalibration& calibration : map_calibrations()) {
      std::string code = ascii_lower(calibration.codename);
      out.push_back({&calibration, code + "_c", "/maps/" + code + "/", "maps/" + code + "_"});
    }
    return out;
  }();
  return forms;
}

const MapCalibration* match_lowered(std::string_view lowered) {
  for (const MapNameForms& forms : map_name_forms()) {
    if (lowered.starts_with(forms.at_start) || lowered.find(forms.folder) != std::string_view::npos ||
        lowered.find(forms.file_prefix) != std::string_view::npos) {
      return forms.calibration;
    }
  }
  return nullptr;
}

// The replay scan's error texts, each built here only.
Error replay_open_error(const std::filesystem::path& path, std::string_view reason) {
  return make_error(fill("无法读取回放文件 {}：{}", {path_text(path), reason}));
}

Error replay_read_error(int error_number) {
  return make_error(fill("扫描回放地图信息失败：{}", {system_error_text(error_number)}));
}

Error map_not_recognised_error() { return make_error("无法从回放识别地图；请确认该回放来自标准爆破地图"); }

// Closes the file however the scan ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Objects up to this many members find their repeated keys by comparing each
// member with the ones after it, which costs nothing to set up; larger ones
// use a set of the keys seen, so that the search stays linear in the line.
constexpr std::size_t kSmallObject = 16;

// Members count as in a map from key to value: of a repeated key only the
// last one. Visiting them in ascending key order and stopping at the first hit
// gives the hit with the smallest key; it is found here in one pass without
// sorting, searching only values whose key is below the best so far.
const MapCalibration* find_map_in_object(simdjson::dom::object object) {
  const MapCalibration* best = nullptr;
  std::string_view best_key;
  auto consider = [&](std::string_view key, JsonValue value) {
    if (best && key >= best_key) return;
    if (const MapCalibration* found = find_map_in_value(value)) {
      best = found;
      best_key = key;
    }
  };
  if (object.size() <= kSmallObject) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      bool repeated = false;
      for (auto later = it; !repeated && ++later != object.end();) repeated = later.key() == it.key();
      if (!repeated) consider(it.key(), it.value());
    }
    return best;
  }
  // Walked from the last member back, a key met for the first time is the
  // one that counts.
  std::vector<simdjson::dom::key_value_pair> members(object.begin(), object.end());
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (seen.insert(it->key).second) consider(it->key, it->value);
  }
  return best;
}

}  // namespace

const MapCalibration* match_calibrated_map(std::string_view text) {
  // The event stream is full of short texts: lower those on the stack.
  char small[256];
  if (text.size() <= sizeof small) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      small[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return match_lowered(std::string_view(small, text.size()));
  }
  return match_lowered(ascii_lower(text));
}

const MapCalibration* find_map_in_value(JsonValue value) {
  switch (value.type()) {
    case simdjson::dom::element_type::STRING:
      return match_calibrated_map(value.get_string().value_unsafe());
    case simdjson::dom::element_type::ARRAY:
      for (JsonValue element : simdjson::dom::array(value)) {
        if (const MapCalibration* found = find_map_in_value(element)) return found;
      }
      return nullptr;
    case simdjson::dom::element_type::OBJECT:
      return find_map_in_object(simdjson::dom::object(value));
    default:
      return nullptr;
  }
}

Result<const MapCalibration*> scan_replay_for_map(const std::filesystem::path& replay_path) {
  // The replay may have been swapped for a FIFO or a device since the
  // conversion checked it: like every outside file, it is read only when it
  // is a regular file, and the open never blocks.
  Result<int> opened = open_regular_file_for_reading(replay_path);
  if (!opened.ok()) return replay_open_error(replay_path, opened.error());
  FileDescriptor file(*opened);

  std::string window;
  std::vector<char> piece(kReplayReadSize);
  while (true) {
    ssize_t got;
    do {
      got = ::read(file.get(), piece.data(), piece.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return replay_read_error(errno);
    if (got == 0) return map_not_recognised_error();

    window.append(piece.data(), static_cast<std::size_t>(got));
    if (const MapCalibration* found = match_calibrated_map(utf8_lossy(window))) return found;
    if (window.size() > kCarriedWindow) window.erase(0, window.size() - kCarriedWindow);
  }
}

}  // namespace korvane
