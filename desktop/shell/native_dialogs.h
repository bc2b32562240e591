// The two native dialogs the page can ask for: the file or folder picker of
// "plugin:dialog|open" and the message box of "plugin:dialog|ask",
// "confirm" and "message". Both are modal to the window that asks, return at
// once, and answer through their callback on the GTK main loop when the
// user closes them.
//
// The requests are plain values, decoded from the page's arguments by the
// framework commands; only the functions below touch GTK, and they must run
// on the GTK main thread.
#ifndef QUARVANE_DESKTOP_SHELL_NATIVE_DIALOGS_H_
#define QUARVANE_DESKTOP_SHELL_NATIVE_DIALOGS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace quarvane::desktop {

struct FileDialogRequest {
  bool directory = false;  // pick a folder rather than a file
  bool multiple = false;   // several may be chosen
  std::string title;       // empty: the system's own title
};

// The chosen paths in the order the chooser gives them; nothing when the
// user cancelled.
using FileDialogDone = std::move_only_function<void(std::optional<std::vector<std::string>>)>;

struct MessageDialogRequest {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
  // A question has two buttons, `no_label` then `yes_label`; a message has
  // the `yes_label` button alone.
  bool question = false;
  std::string yes_label;
  std::string no_label;
};

// True when the user chose the `yes_label` button; false for the other
// button or a dialog closed without a choice.
using MessageDialogDone = std::move_only_function<void(bool)>;

// `parent` may be null (the dialog then has no parent window).
void open_file_dialog(GtkWidget* parent, const FileDialogRequest& request, FileDialogDone done);
void show_message_dialog(GtkWidget* parent, const MessageDialogRequest& request,
                         MessageDialogDone done);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_NATIVE_DIALOGS_H_
