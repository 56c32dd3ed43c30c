#pragma once
// The page's dialogs over GTK: the file chooser of an <input type="file">, and the page's alert
// and confirm, each shown over the main window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/main_window.hpp"

namespace qlm::shell {

// What the dialogs look at in the window that shows them. The view and the document counter
// are read when a dialog opens and again when it is answered, since both change meanwhile.
struct DialogOwner {
  const GtkMainWindow& window;
  const std::string& title; // the program's name, the title of alert and confirm
  WebKitWebView* const& view;
  const unsigned& document; // counts the documents the view has shown
};

// The web view's "run-file-chooser" signal; `owner` is the DialogOwner.
gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                             gpointer owner);

#ifndef QLM_AUTOMATION
// The web view's "script-dialog" signal; `owner` is the DialogOwner.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer owner);
#endif

} // namespace qlm::shell
