/*
 * Shows GTK's file chooser and message box without blocking, and reports the user's answer through
 * a callback. Each function moves its callback into a heap-allocated job, connects that to the
 * dialog's "response" signal and returns. The handler translates the response, runs the callback,
 * and then frees the job and the dialog, so each handler must run once only.
 */
#include "desktop/shell/native_dialogs.h"

#include <utility>

#include <gtk/gtk.h>

namespace quarvane::desktop {

namespace {

// Carries a dialog's callback across GTK's "response" signal; freed there.
template <class Done>
struct DialogJob {
  Done done;
};

GtkWindow* as_parent(GtkWidget* parent) {
  return parent != nullptr ? GTK_WINDOW(parent) : nullptr;
}

// The kind outranks the question flag: a question of kind "warning" shows the warning icon, and
// only other kinds fall through to question or info.
GtkMessageType message_type(const MessageDialogRequest& request) {
  if (request.kind == "warning")
    return GTK_MESSAGE_WARNING;
  if (request.kind == "error")
    return GTK_MESSAGE_ERROR;
  return request.question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f != nullptr; f = f->next)
    paths.emplace_back(static_cast<char*>(f->data));
  // The caller owns both the list and its strings, so both are freed once the names are copied.
  g_slist_free_full(files, g_free);
  return paths;
}

}  // namespace

void open_file_dialog(GtkWidget* parent, const FileDialogRequest& request, FileDialogDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), as_parent(parent),
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  auto* job = new DialogJob<FileDialogDone>{std::move(done)};
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // can cast.
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* j = static_cast<DialogJob<FileDialogDone>*>(data);
                     std::optional<std::vector<std::string>> paths;
                     // Any other response, such as cancel, leaves `paths` without a value.
                     if (response == GTK_RESPONSE_ACCEPT)
                       paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
                     j->done(std::move(paths));
                     delete j;
                     // The native chooser is a plain object, not a widget, so the reference from
                     // its creation is dropped here.
                     g_object_unref(dialog);
                   }),
                   job);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void show_message_dialog(GtkWidget* parent, const MessageDialogRequest& request,
                         MessageDialogDone done) {
  // The message is passed as an argument to "%s", so a percent sign in it is shown as it stands.
  GtkWidget* dialog =
      gtk_message_dialog_new(as_parent(parent), GTK_DIALOG_MODAL, message_type(request),
                             GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  if (request.question)
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.no_label.c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), request.yes_label.c_str(), GTK_RESPONSE_YES);
  auto* job = new DialogJob<MessageDialogDone>{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* j = static_cast<DialogJob<MessageDialogDone>*>(data);
                     // Closing the window sends a different response code, which counts as false.
                     j->done(response == GTK_RESPONSE_YES);
                     delete j;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   job);
  gtk_widget_show_all(dialog);
}

}  // namespace quarvane::desktop
