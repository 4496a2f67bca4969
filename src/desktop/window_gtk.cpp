// The window module (orvik-window.so): GTK 3 and WebKitGTK live here only,
// loaded by PreparedWindow in window.cpp. Everything below runs on the thread
// that called the entry point, which is the GTK main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Picker {
  const char* handler_name;
  const char* dialog_title;
  GtkFileChooserAction action;
  const char* accept_label;
};

constexpr Picker FOLDER_PICKER{"pick_folder", "Choose a folder",
                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"};
constexpr Picker FILE_PICKER{"pick_file", "Choose a file", GTK_FILE_CHOOSER_ACTION_OPEN, "_Open"};

struct PickerBinding {
  const Picker* picker;
  GtkWindow* window;
};

// A dialog waiting for the user; the page's promise stays pending until then.
struct PendingPick {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void answer_pick(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingPick*>(data);
  JSCValue* value = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The path exactly as the dialog gives it.
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      value = jsc_value_new_string(pending->context, path);
      g_free(path);
    }
  }
  if (value == nullptr) value = jsc_value_new_null(pending->context);
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Opens the dialog without blocking (no gtk_dialog_run): the page and the
// server's streams stay live while the user browses.
gboolean open_picker(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                     gpointer data) {
  const auto* binding = static_cast<const PickerBinding*>(data);
  const Picker& picker = *binding->picker;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      picker.dialog_title, binding->window, picker.action, "_Cancel", GTK_RESPONSE_CANCEL,
      picker.accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* pending = new PendingPick{webkit_script_message_reply_ref(reply),
                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  g_signal_connect(dialog, "response", G_CALLBACK(answer_pick), pending);
  gtk_widget_show(dialog);
  return TRUE;  // the reply is answered later, from answer_pick
}

void register_picker(WebKitUserContentManager* content, PickerBinding* binding) {
  const char* name = binding->picker->handler_name;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
  gchar* signal = g_strconcat("script-message-with-reply-received::", name, nullptr);
  g_signal_connect(content, signal, G_CALLBACK(open_picker), binding);
  g_free(signal);
}

// The page is this application's own front end: it may show desktop
// notifications (a run that ended, a permission prompt). Other permission
// requests keep WebKit's default answer.
gboolean allow_notifications(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

void present_window(WebKitNotification*, gpointer window) {
  gtk_window_present(GTK_WINDOW(window));
}

// WebKit shows the notification on the desktop itself; activating it also
// brings the window forward, where the page's own click handler opens the
// project.
gboolean follow_notification(WebKitWebView*, WebKitNotification* notification, gpointer window) {
  g_signal_connect(notification, "clicked", G_CALLBACK(present_window), window);
  return FALSE;
}

// The paint probe, for the start-up benchmark only: with ORVIK_WINDOW_PROBE
// set to a CSS selector, the page reports once an element matching it is on
// screen (two animation frames after it appears); the window then prints
// "painted" on standard output and closes. With ORVIK_WINDOW_PROBE_SNAPSHOT
// set to a file, that file gets the painted page with its styles inlined, its
// scripts left out and a comment making it as large as what the page loaded:
// a static page of the same size, the benchmark's baseline.
constexpr const char* PROBE_HANDLER = "orvik_probe";

// Called with the selector and whether to save the page.
constexpr const char* PROBE_SCRIPT = R"(((selector, snapshot) => {
  const copy = () => {
    if (!snapshot) return '';
    const rules = [...document.styleSheets].map((sheet) => {
      try { return [...sheet.cssRules].map((rule) => rule.cssText).join('\n'); } catch { return ''; }
    });
    const page = document.documentElement.cloneNode(true);
    page.querySelectorAll('script, style, link').forEach((element) => element.remove());
    const style = document.createElement('style');
    style.textContent = rules.join('\n');
    page.querySelector('head').append(style);
    // As many bytes as the page loaded (document, scripts, styles, answers).
    const loaded = performance.getEntries().reduce((sum, entry) => sum + (entry.decodedBodySize || 0), 0);
    const html = '<!doctype html>\n' + page.outerHTML;
    return html + '<!--' + ' '.repeat(Math.max(0, loaded - html.length - 7)) + '-->';
  };
  const report = () => window.webkit.messageHandlers.orvik_probe.postMessage(copy());
  const watch = new MutationObserver(() => {
    if (document.querySelector(selector) === null) return;
    watch.disconnect();
    requestAnimationFrame(() => requestAnimationFrame(report));
  });
  watch.observe(document, { childList: true, subtree: true });
}))";

std::string json_string(const char* text) {
  std::string quoted = "\"";
  for (const char* at = text; *at != '\0'; ++at) {
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

void report_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (const char* file = std::getenv("ORVIK_WINDOW_PROBE_SNAPSHOT")) {
    gchar* page = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    g_file_set_contents(file, page, -1, nullptr);
    g_free(page);
  }
  std::printf("painted\n");
  std::fflush(stdout);
  gtk_main_quit();
}

void add_paint_probe(WebKitUserContentManager* content) {
  const char* selector = std::getenv("ORVIK_WINDOW_PROBE");
  if (selector == nullptr || *selector == '\0') return;
  const bool snapshot = std::getenv("ORVIK_WINDOW_PROBE_SNAPSHOT") != nullptr;
  std::string script = PROBE_SCRIPT;
  script += '(';
  script += json_string(selector);
  script += snapshot ? ", true);" : ", false);";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler(content, PROBE_HANDLER);
  g_signal_connect(content, "script-message-received::orvik_probe", G_CALLBACK(report_paint),
                   nullptr);
}

// The one window of the process, built by the first entry point and shown
// by the second; the pickers' bindings live as long as it.
struct PreparedWindow {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  PickerBinding folder_binding{&FOLDER_PICKER, nullptr};
  PickerBinding file_binding{&FILE_PICKER, nullptr};
};

PreparedWindow prepared;

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvik_prepare_window(const char* title,
                                                                           int width, int height,
                                                                           int pickers) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  prepared.folder_binding.window = GTK_WINDOW(window);
  prepared.file_binding.window = GTK_WINDOW(window);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (pickers != 0) {
    register_picker(content, &prepared.folder_binding);
    register_picker(content, &prepared.file_binding);
  }
  add_paint_probe(content);

  // Text stays selectable: WebKit allows selection unless a page forbids it,
  // and nothing is injected that would.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "permission-request", G_CALLBACK(allow_notifications), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(follow_notification), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  prepared.window = window;
  prepared.view = view;
  return 0;
}

extern "C" __attribute__((visibility("default"))) void orvik_show_window(const char* url) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(prepared.view), url);
  gtk_widget_grab_focus(prepared.view);
  gtk_widget_show_all(prepared.window);
  gtk_main();
}
