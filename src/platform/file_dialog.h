// The native file-open dialog for choosing a replay.
#pragma once

#include <optional>
#include <string>

namespace korvane {

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows the dialog for one existing ".vrf" file and blocks until the user
  // chooses or cancels. Called from a pool thread, never from the window's
  // own thread. The chosen path as lossy UTF-8 text, or none when cancelled
  // or when no dialog can be shown.
  virtual std::optional<std::string> pick_replay() = 0;
};

// Where there is no display (headless tools and tests): every pick answers none.
class NoFileDialog final : public FileDialog {
 public:
  std::optional<std::string> pick_replay() override { return std::nullopt; }
};

}  // namespace korvane
