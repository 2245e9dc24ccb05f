// The desktop's own file-open dialog for choosing a replay (GTK; see gtk/).
#pragma once

#include <memory>

#include "platform/file_dialog.h"

namespace korvane {

// A FileDialog that shows the toolkit's native dialog from the main loop on
// behalf of the calling pool thread, which waits for the user's choice.
// Needs the shell of web_window.h to be made and its loop to run.
std::unique_ptr<FileDialog> make_native_file_dialog();

}  // namespace korvane
