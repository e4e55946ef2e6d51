/*
 * Asks a yes/no question in a GTK message box without blocking: ask_yes_no returns once the dialog
 * is shown, and on_response passes the answer on later from the main loop.
 */
#include <gtk/gtk.h>

#include "shell/update_dialog.h"

namespace voxtari::shell {
namespace {

using Answer = std::function<void(bool yes)>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // Taken out first: destroying the dialog frees the closure.
  Answer call = std::move(*answer);
  *answer = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  // Closing the window also arrives as a response, but not as YES, so it counts as no.
  if (call) call(response == GTK_RESPONSE_YES);
}

}  // namespace

void ask_yes_no(const std::string& title, const std::string& text, Answer answer) {
  // The "%s" keeps percent signs in `text` from being read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), new Answer(std::move(answer)),
      [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

}  // namespace voxtari::shell
