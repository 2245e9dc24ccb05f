// The replay picker on GtkFileChooserNative: the desktop portal's dialog
// where one runs, GTK's own file chooser otherwise.
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/main_loop.h"
#include "platform/native_file_dialog.h"
#include "replay_converter/text.h"

namespace korvane {
namespace {

constexpr char kDialogTitle[] = "选择国服 .vrf 回放";
constexpr char kFilterName[] = "无畏契约回放";
// The extension "vrf" in any letter case.
constexpr char kFilterPattern[] = "*.[vV][rR][fF]";

using Choice = std::optional<std::string>;

// The waiting pool thread's side of one dialog.
struct PickRequest {
  std::promise<Choice> choice;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  Choice chosen;
  try {
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = utf8_lossy(filename);
        g_free(filename);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "file dialog answer failed: %s\n", error.what());
    chosen.reset();
  }
  request->choice.set_value(std::move(chosen));
  g_object_unref(dialog);
}

// On the main loop: shows the dialog; on_response answers the request.
void show_dialog(PickRequest* request) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(kDialogTitle, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, kFilterName);
  gtk_file_filter_add_pattern(filter, kFilterPattern);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class NativeFileDialog final : public FileDialog {
 public:
  std::optional<std::string> pick_replay() override {
    // The main loop cannot wait for a dialog that it has to run itself.
    if (gtk::on_main_loop()) return std::nullopt;
    auto request = std::make_unique<PickRequest>();
    std::future<Choice> choice = request->choice.get_future();
    gtk::run_on_main_loop([raw = request.release()] { show_dialog(raw); });
    return choice.get();
  }
};

}  // namespace

std::unique_ptr<FileDialog> make_native_file_dialog() { return std::make_unique<NativeFileDialog>(); }

}  // namespace korvane
