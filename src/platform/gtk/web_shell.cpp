// The web-view shell on GTK 3 and WebKitGTK 4.1.
//
// Pages are served from the program's own URI scheme (page_address.h) and
// may navigate nowhere else. A user script defines window.__KORVANE__ before
// any page script runs; its invoke posts {name, args} to a script message
// handler with reply, and the host answers every message exactly once with a
// JSON envelope that the script turns back into a resolved or rejected
// promise. Answers from worker threads travel through the main loop before
// they touch WebKit, and no exception leaves a GTK or WebKit callback.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/gtk/main_loop.h"
#include "platform/launcher.h"
#include "platform/page_address.h"
#include "platform/web_window.h"

namespace korvane {
namespace {

// The script message channel between the pages and the host.
constexpr char kMessageChannel[] = "korvane";

// Defines the command bridge of the pages. core.invoke and invoke are the same
// function (the pages look in both places). The host's answer is the text
// {"ok":<bool>,"value":<JSON value>}; a rejection carries the value itself,
// so a page sees the error text as a plain string.
constexpr char kBridgeScript[] = R"JS((function () {
  "use strict";
  function invoke(name, args) {
    return new Promise(function (resolve) {
      resolve(window.webkit.messageHandlers.korvane.postMessage({ name: String(name), args: args }));
    }).then(function (answer) {
      var outcome = JSON.parse(answer);
      if (outcome.ok) return outcome.value;
      throw outcome.value;
    });
  }
  var bridge = Object.freeze({ core: Object.freeze({ invoke: invoke }), invoke: invoke });
  Object.defineProperty(window, "__KORVANE__", { value: bridge, enumerable: true });
})();)JS";

// The pixel sizes of an icon set's files, "<size>x<size>.png".
constexpr std::array<int, 7> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

// The windows' icon: the icon theme's icon of that name when the theme has
// one (the installed program), else the set in `fallback_folder` (the program
// run from its build folder, which no theme knows). Without either the
// windows have no icon and the desktop shows its generic one.
void set_default_icon(const std::string& name, const std::string& fallback_folder) {
  if (name.empty()) return;
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) {
    gtk_window_set_default_icon_name(name.c_str());
    return;
  }
  if (fallback_folder.empty()) return;
  GList* icons = nullptr;
  for (const int size : kIconSizes) {
    const std::string file = fallback_folder + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) icons = g_list_append(icons, icon);
  }
  if (icons == nullptr) return;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// Paints the window itself in `colour` (GTK's theme would paint it light
// until the web view has its first frame).
void set_window_background(GtkWidget* window, const GdkRGBA& colour) {
  gchar* css_colour = gdk_rgba_to_string(&colour);
  const std::string rule = std::string("window { background-color: ") + css_colour + "; }";
  g_free(css_colour);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void write_callback_failure(const char* where) {
  try {
    throw;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s failed: %s\n", where, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", where);
  }
}

// The WebKit side of one page call. Created, answered and released on the
// main thread only: the deleter of its shared_ptr moves the release there.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the page's script context, for the answer's value
  bool answered = false;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // A call that somehow ended unanswered still settles the page's promise.
    if (!answered) webkit_script_message_reply_return_error_message(reply, "the command ended without an answer");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void send(bool resolved, const std::string& json_value) {
    if (answered) return;
    answered = true;
    std::string envelope = resolved ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
    envelope += json_value;
    envelope += '}';
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

PageReplySink make_reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(message)),
                                        [](PendingReply* p) { gtk::run_on_main_loop([p] { delete p; }); });
  return [pending](bool resolved, std::string json_value) {
    gtk::run_on_main_loop([pending, resolved, json_value = std::move(json_value)] {
      pending->send(resolved, json_value);
    });
  };
}

std::string take_string(gchar* owned) {
  if (owned == nullptr) return {};
  std::string text(owned);
  g_free(owned);
  return text;
}

// The message's "name" as text.
std::string message_name(JSCValue* message) {
  JSCValue* name = jsc_value_object_get_property(message, "name");
  std::string text = take_string(jsc_value_to_string(name));
  g_object_unref(name);
  return text;
}

// The message's "args" as JSON text; "{}" when the page passed no object.
std::string message_arguments(JSCValue* message) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  std::string json;
  if (jsc_value_is_object(args)) json = take_string(jsc_value_to_json(args, 0));
  g_object_unref(args);
  return json.empty() ? "{}" : json;
}

// A web context whose website data manager keeps its data in the given
// folders rather than WebKit's default ones shared by every WebKit program of
// the user; without a data folder, in memory only.
WebKitWebContext* make_persistent_web_context(const std::string& data_dir, const std::string& cache_dir) {
  WebKitWebsiteDataManager* manager =
      data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory",
                                                         cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);  // the context holds it
  return context;
}

class GtkWebShell final : public WebShell {
 public:
  explicit GtkWebShell(WebShellSettings settings) : settings_(std::move(settings)) {
    context_ = make_persistent_web_context(settings_.website_data_dir, settings_.website_cache_dir);
    webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), on_scheme_request, this,
                                           nullptr);
    // A secure context, so that the pages may use the clipboard.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                          std::string(kPageScheme).c_str());
    set_default_icon(settings_.icon_name, settings_.fallback_icon_folder);
  }

  Status create_window(const WebWindowSettings& settings) override {
    if (windows_.contains(settings.label)) {
      return make_error("a window labelled `" + settings.label + "` already exists");
    }
    if (settings.min_inner_width > settings.inner_width || settings.min_inner_height > settings.inner_height ||
        settings.min_inner_width < 0 || settings.min_inner_height < 0) {
      return make_error("the minimum inner size of window `" + settings.label + "` exceeds its inner size");
    }
    GdkRGBA background{};
    if (!settings.background.empty() && !gdk_rgba_parse(&background, settings.background.c_str())) {
      return make_error("the background of window `" + settings.label + "` is not a colour: " + settings.background);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(on_page_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel,
                                                                                 nullptr)) {
      g_object_unref(content);
      return make_error("the page message channel cannot be registered");
    }

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Our pages are flat documents that need no GPU compositing. Without it
    // the web process paints on the CPU and skips the GL compositor's set-up
    // and shader compiles, which on a machine with software GL were the
    // largest cost of the first paint.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (!settings.background.empty()) webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, settings.label.c_str());
    gtk_window_set_role(GTK_WINDOW(window), settings.label.c_str());
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.inner_width, settings.inner_height);
    GdkGeometry hints{};
    hints.min_width = settings.min_inner_width;
    hints.min_height = settings.min_inner_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
    if (!settings.background.empty()) set_window_background(window, background);
    gtk_container_add(GTK_CONTAINER(window), view);

    windows_.emplace(settings.label, window);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_address(settings.page).c_str());
    gtk_widget_show_all(window);
    return {};
  }

  void run() override {
    if (!windows_.empty()) gtk_main();
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkWebShell*>(data);
    try {
      const gchar* path = webkit_uri_scheme_request_get_path(request);
      auto* resource = new WebResource(shell->settings_.resources(path != nullptr ? path : ""));
      GBytes* bytes = g_bytes_new_with_free_func(resource->bytes.data(), resource->bytes.size(),
                                                 [](gpointer r) { delete static_cast<WebResource*>(r); }, resource);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response =
          webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
      webkit_uri_scheme_response_set_content_type(response, resource->content_type.c_str());
      webkit_uri_scheme_response_set_status(response, 200, nullptr);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
    } catch (...) {
      write_callback_failure("page request");
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page could not be served");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    }
  }

  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* shell = static_cast<GtkWebShell*>(data);
    try {
      shell->settings_.page_calls(message_name(message), message_arguments(message),
                                  make_reply_sink(reply, message));
    } catch (...) {
      write_callback_failure("page call");
    }
    return TRUE;
  }

  // Only our own pages load inside the window; nothing opens a new window.
  // A link that asks for a new window with an http or https address goes to
  // the user's default browser instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default handling
    bool allowed = false;
    try {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        allowed = uri != nullptr && is_own_page_address(uri);
      } else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri != nullptr &&
                 opens_in_default_browser(uri)) {
        open_in_default_browser(uri);
      }
    } catch (...) {
      write_callback_failure("navigation decision");
    }
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // The opener waits for its program to end, which may take a while when it
  // starts the browser; a thread of its own keeps the window responsive.
  static void open_in_default_browser(std::string address) {
    std::thread([address = std::move(address)] {
      const LauncherRun run = run_browser_launcher(address);
      if (run.start_error) {
        std::fprintf(stderr, "the default browser could not be started for %s: %s\n", address.c_str(),
                     run.start_error.message().c_str());
      } else if (!run.exited_zero) {
        std::fprintf(stderr, "the default browser did not open %s\n", address.c_str());
      }
    }).detach();
  }

  // Closing the last window ends the event loop.
  static void on_window_destroyed(GtkWidget* window, gpointer data) {
    auto* shell = static_cast<GtkWebShell*>(data);
    std::erase_if(shell->windows_, [window](const auto& entry) { return entry.second == window; });
    if (shell->windows_.empty()) gtk_main_quit();
  }

  WebShellSettings settings_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, GtkWidget*> windows_;
};

}  // namespace

Result<std::unique_ptr<WebShell>> make_web_shell(WebShellSettings settings) {
  if (!settings.program_name.empty()) g_set_prgname(settings.program_name.c_str());
  if (!settings.application_name.empty()) g_set_application_name(settings.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return make_error(display != nullptr ? std::string("cannot open display ") + display
                                         : std::string("cannot open display (DISPLAY is not set)"));
  }
  return std::unique_ptr<WebShell>(new GtkWebShell(std::move(settings)));
}

}  // namespace korvane
