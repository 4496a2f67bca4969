// The window module (orvik-window.so): GTK 3 and WebKitGTK live here only,
// loaded by run_window() in window.cpp. Everything below runs on the thread
// that called the entry point, which is the GTK main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvik_run_window(const char* url,
                                                                       const char* title, int width,
                                                                       int height,
                                                                       int pickers) {
  if (!gtk_init_check(nullptr, nullptr)) return 1;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  PickerBinding folder_binding{&FOLDER_PICKER, GTK_WINDOW(window)};
  PickerBinding file_binding{&FILE_PICKER, GTK_WINDOW(window)};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (pickers != 0) {
    register_picker(content, &folder_binding);
    register_picker(content, &file_binding);
  }

  // Text stays selectable: WebKit allows selection unless a page forbids it,
  // and nothing is injected that would.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "permission-request", G_CALLBACK(allow_notifications), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(follow_notification), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_grab_focus(view);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
