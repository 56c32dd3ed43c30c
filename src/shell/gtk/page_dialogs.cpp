// The page's dialogs as the program's own: the package chooser, and alert and confirm.
#include "shell/gtk/page_dialogs.hpp"

#include <memory>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

namespace qlm::shell {

namespace {

// ---- the package chooser ---------------------------------------------------------------------

// One open dialog: the web view's request (ref'd), and the owner with the document that asked.
struct ChooserRequest {
  const DialogOwner& owner;
  unsigned document;
  WebKitFileChooserRequest* request;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserRequest> chooser(static_cast<ChooserRequest*>(data));
  WebKitFileChooserRequest* request = chooser->request;
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next)
      paths.emplace_back(static_cast<char*>(f->data));
    g_slist_free_full(files, g_free);
  }
  // The document may have changed while the dialog was open: absolute paths go to our own
  // page only, and another document gets no files either.
  const DialogOwner& s = chooser->owner;
  const char* uri = webkit_web_view_get_uri(s.view);
  std::string script =
      chooser->document == s.document ? chosen_paths_script(uri ? uri : "", paths) : std::string();
  if (response == GTK_RESPONSE_ACCEPT && !script.empty()) {
    // The paths reach the page's script before the selection does: both travel in order over
    // the same channel to the web process.
    webkit_web_view_evaluate_javascript(s.view, script.data(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    std::vector<const char*> argv;
    for (auto& p : paths)
      argv.push_back(p.c_str());
    argv.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, argv.data());
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

// The dialog's filter from the input's accept list, or the web view's own (media types only)
// when the list gives none.
GtkFileFilter* chooser_gtk_filter(WebKitFileChooserRequest* request, const std::string& accept) {
  auto wanted = chooser_filter_for(accept);
  if (!wanted) {
    GtkFileFilter* own = webkit_file_chooser_request_get_mime_types_filter(request);
    return own ? GTK_FILE_FILTER(g_object_ref(own)) : nullptr;
  }
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, wanted->name.c_str());
  for (const auto& pattern : wanted->patterns)
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  for (const auto& type : wanted->mime_types)
    gtk_file_filter_add_mime_type(filter, type.c_str());
  return filter;
}

void show_chooser(std::unique_ptr<ChooserRequest> chooser, const std::string& accept) {
  const DialogOwner& s = chooser->owner;
  WebKitFileChooserRequest* request = chooser->request;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Open", s.window.gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (GtkFileFilter* filter = chooser_gtk_filter(request, accept)) {
    // A filter the dialog does not hold in its list is not applied.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
    g_object_unref(filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), chooser.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_accept_list(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ChooserRequest> chooser(static_cast<ChooserRequest*>(data));
  std::string accept;
  if (JSCValue* v =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    if (jsc_value_is_string(v)) {
      char* text = jsc_value_to_string(v);
      accept = text ? text : "";
      g_free(text);
    }
    g_object_unref(v);
  }
  show_chooser(std::move(chooser), accept);
}

// ---- the page's own dialogs ------------------------------------------------------------------

#ifndef QLM_AUTOMATION
// One alert or confirm, open until the user answers it.
struct OpenScriptDialog {
  WebKitScriptDialog* dialog; // ref'd
};

void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<OpenScriptDialog> open(static_cast<OpenScriptDialog*>(data));
  if (webkit_script_dialog_get_dialog_type(open->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(open->dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(open->dialog);
  webkit_script_dialog_unref(open->dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}
#endif

} // namespace

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer data) {
  const DialogOwner& s = *static_cast<const DialogOwner*>(data);
  g_object_ref(request);
  auto* chooser = new ChooserRequest{s, s.document, request};
  // The accept list comes from the chooser script in the top document, before the dialog opens.
  static constexpr char kAsk[] =
      "typeof window.__QLM_ACCEPT__ === 'function' ? String(window.__QLM_ACCEPT__()) : ''";
  webkit_web_view_evaluate_javascript(view, kAsk, -1, nullptr, nullptr, nullptr, on_accept_list,
                                      chooser);
  return TRUE;
}

#ifndef QLM_AUTOMATION
// The page's alert and confirm as the program's own dialogs, titled with its name. Prompts and
// the leave-page question keep WebKit's own: the page asks neither.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  const DialogOwner& s = *static_cast<const DialogOwner*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
    return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      s.window.gtk_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), s.title.c_str());
  if (confirm)
    gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  gtk_widget_grab_focus(ok); // Return answers OK, Escape cancels
  auto* open = new OpenScriptDialog{webkit_script_dialog_ref(dialog)};
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), open);
  gtk_widget_show(box);
  return TRUE;
}
#endif

} // namespace qlm::shell
