// The window toolkit as the program sees it: one web-view window whose pages
// are answered from memory, and whose page calls reach a handler of ours.
// No toolkit type appears here, so the rest of the program builds and tests
// without a display; the GTK/WebKit implementation is in gtk/.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "replay_converter/result.h"

namespace korvane {

// What a request for a path under the page scheme is answered with.
struct WebResource {
  std::string content_type;
  std::string bytes;
};

// Answers one request; given the request's path (such as "/replay.html"),
// still percent-encoded. Called on the main thread.
using WebResourceHandler = std::function<WebResource(std::string_view path)>;

// Answers one page call: resolved or rejected, with a JSON value text. May
// be called from any thread; the answer reaches the page through the main
// loop. Only the first answer counts.
using PageReplySink = std::function<void(bool resolved, std::string json_value)>;

// Receives one page call on the main thread: the command name, the page's
// argument object as JSON text ("{}" when the page passed no object), and
// the sink that answers it.
using PageCallHandler =
    std::function<void(std::string name, std::string arguments_json, PageReplySink reply)>;

struct WebShellSettings {
  // The program's name for the desktop (the X11 window class).
  std::string program_name;
  // Human-readable application name.
  std::string application_name;
  // Icon name of the windows, from the desktop's icon theme.
  std::string icon_name;
  WebResourceHandler resources;
  PageCallHandler page_calls;
  // Where the web view keeps the pages' website data (local storage among
  // it) and its caches: folders of the program's own, so that a user's
  // learning record survives a restart and is never shared with other
  // WebKit programs. Empty: the data lives in memory for this run only.
  std::string website_data_dir;
  std::string website_cache_dir;
};

struct WebWindowSettings {
  // Names the window among the program's windows; unique.
  std::string label;
  // The app-relative page the window shows, such as "replay.html".
  std::string page;
  std::string title;
  // Inner sizes in logical pixels.
  int inner_width = 0;
  int inner_height = 0;
  int min_inner_width = 0;
  int min_inner_height = 0;
  bool resizable = true;
};

// The toolkit and its event loop. Lives on the main thread for the rest of
// the process.
class WebShell {
 public:
  virtual ~WebShell() = default;
  // Builds and shows a window. Fails on a repeated label or sizes that do
  // not fit together.
  virtual Status create_window(const WebWindowSettings& settings) = 0;
  // Runs the event loop until the last window has been closed.
  virtual void run() = 0;
};

// Opens the display and prepares the page scheme, the page-call bridge and
// the event loop. Call once, on the main thread. Fails when there is no
// display to open.
Result<std::unique_ptr<WebShell>> make_web_shell(WebShellSettings settings);

}  // namespace korvane
