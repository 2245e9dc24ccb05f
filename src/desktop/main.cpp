// korvane-desktop: start-up of the desktop program and its one window.
//
// The main thread builds the managed runtime (site address and HTTPS client),
// assembles the application context on a start-up thread with an 8 MiB stack,
// opens the display, builds the window `main` on the converter page and runs
// the event loop. Every page call goes to the command dispatcher. A start-up
// failure is a fatal stop (message to standard error, status 101); closing
// the window ends the process with status 0 at once, without waiting for
// worker threads such as a hand-off bridge.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "main/app_config.h"
#include "main/app_context.h"
#include "main/command_dispatcher.h"
#include "main/desktop_runtime.h"
#include "main/embedded_assets.h"
#include "main/fatal_stop.h"
#include "main/page_bridge.h"
#include "main/task_pool.h"
#include "platform/app_paths.h"
#include "platform/native_file_dialog.h"
#include "platform/process.h"
#include "platform/web_window.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr std::string_view kClientFailed = "创建桌面网络客户端失败";
constexpr std::string_view kStartupThreadFailed = "unable to create thread with 8MiB stack";
constexpr std::string_view kShellFailed = "启动Korvane桌面端失败";
constexpr std::size_t kStartupThreadStack = std::size_t{8} * 1024 * 1024;
// The converter page's backdrop colour (its style sheet's), which the window
// shows until the page has painted, so that no light frame ever shows.
constexpr std::string_view kMainPageBackground = "#080d14";
// The icon set beside the program in its build folder (copied there by the build).
constexpr std::string_view kBuildIconFolder = "icons";

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// The page the window starts on. The desktop test program study_window
// (tests/e2e) is this program built to start on the study page instead; the
// product itself has no option for it.
#ifdef KORVANE_TEST_START_PAGE
constexpr std::string_view kStartPage = KORVANE_TEST_START_PAGE;
#else
constexpr std::string_view kStartPage = kMainWindowPage;
#endif

// The setup hook: builds the only window.
Status create_main_window(WebShell& shell) {
  return shell.create_window(WebWindowSettings{
      .label = "main",
      .page = std::string(kStartPage),
      .title = "Korvane桌面端",
      .background = std::string(kMainPageBackground),
      .inner_width = 1500,
      .inner_height = 940,
      .min_inner_width = 1100,
      .min_inner_height = 700,
      .resizable = true,
  });
}

// What the start-up thread hands back to the main thread.
struct ContextAssembly {
  std::optional<Result<ApplicationContext>> context;
  std::string failure;  // set when the assembly ended by an exception
};

void* assemble_on_startup_thread(void* data) {
  auto* assembly = static_cast<ContextAssembly*>(data);
  try {
    assembly->context.emplace(assemble_application_context(embedded_asset_table()));
  } catch (...) {
    assembly->failure = current_exception_text();
  }
  return nullptr;
}

// Assembles the application context on a thread of its own with an 8 MiB
// stack and waits for it.
ApplicationContext assemble_context_on_startup_thread() {
  ContextAssembly assembly;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kStartupThreadStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, assemble_on_startup_thread, &assembly);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal_stop(kStartupThreadFailed, system_error_text(error));
  pthread_join(thread, nullptr);

  if (assembly.context && assembly.context->ok()) return assembly.context->value();
  const std::string reason = assembly.context ? assembly.context->error() : assembly.failure;
  std::fprintf(stderr, "the application context failed during creation: %s\n", reason.c_str());
  end_process(kFatalExitStatus);
}

DesktopRuntime build_runtime() {
  try {
    return make_desktop_runtime();
  } catch (...) {
    fatal_stop(kClientFailed, current_exception_text());
  }
}

// The web view's own folder inside one of the application's folders; empty
// when the system cannot say where that folder is (the web view then keeps
// its data in memory).
std::string website_folder(const std::optional<std::filesystem::path>& application_dir) {
  return application_dir ? (*application_dir / "webkit").string() : std::string();
}

std::string build_icon_folder(const PathResolver& paths) {
  const std::optional<std::filesystem::path> resources = paths.resource_dir();
  return resources ? (*resources / kBuildIconFolder).string() : std::string();
}

WebResource serve_page_resource(std::string_view path) {
  ServedAsset asset = serve_embedded_asset(path);
  return WebResource{std::move(asset.content_type), std::move(asset.bytes)};
}

[[noreturn]] void desktop_main() {
  // This is the main thread. Its name ("main") is not set
  // in the system: on Linux the main thread's name is the process's name, and
  // "main" would hide korvane-desktop from ps, pgrep and the task manager.

  // A file size limit must fail the write that meets it (the document, the
  // offline catalog) with its error text, not end the window.
  ignore_file_size_limit_signal();

  // Everything below lives until the process ends: desktop_main never
  // returns, and the process ends through end_process or a fatal stop.
  const DesktopRuntime runtime = build_runtime();
  const ApplicationContext context = assemble_context_on_startup_thread();

  const SystemPathResolver paths;
  TaskPool pool;
  std::unique_ptr<FileDialog> dialog = make_native_file_dialog();
  DesktopContext commands{runtime, paths, *dialog, pool};
  const CommandHandler dispatcher = [&commands](CommandCall call) {
    return dispatch_desktop_command(std::move(call), commands);
  };

  auto shell = make_web_shell(WebShellSettings{
      .program_name = std::string(context.config.package_name),
      .application_name = std::string(context.config.product_name),
      .icon_name = std::string(context.config.identifier),
      .fallback_icon_folder = build_icon_folder(paths),
      .resources = serve_page_resource,
      .page_calls =
          [&dispatcher](std::string name, std::string arguments, PageReplySink reply) {
            deliver_page_call(std::move(name), std::move(arguments), std::move(reply), dispatcher);
          },
      .website_data_dir = website_folder(paths.roaming_data_dir()),
      .website_cache_dir = website_folder(paths.local_data_dir()),
  });
  if (!shell.ok()) fatal_stop(kShellFailed, shell.error());
  if (Status window = create_main_window(**shell); !window.ok()) fatal_stop(kShellFailed, window.error());

  (*shell)->run();
  end_process(0);
}

}  // namespace
}  // namespace korvane

int main() {
  try {
    korvane::desktop_main();
  } catch (...) {
    std::fprintf(stderr, "korvane-desktop: %s\n", korvane::current_exception_text().c_str());
    korvane::end_process(korvane::kFatalExitStatus);
  }
}
