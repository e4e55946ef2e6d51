// The update question box on the real GTK, under the test desktop.
#include "shell/update_dialog.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "updater/update_prompt.h"

namespace voxtari::shell {
namespace {

// Opens the yes/no box through ask_yes_no, finds it among GTK's top-level windows, answers it by
// sending a response and checks what the callback received. No main loop runs by itself here, so
// the test has to turn it by hand after opening and after answering. The helper returns a borrowed
// pointer, or null if no message box is visible.
GtkMessageDialog* find_question_box() {
  GList* windows = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_MESSAGE_DIALOG(w->data);
  // Only the list belongs to the caller; the windows in it stay GTK's.
  g_list_free(windows);
  return found;
}

void run_main_loop_briefly() {
  // FALSE makes each iteration return at once when nothing is pending. The repeated rounds pick up
  // events that arrive shortly after the queue was empty.
  for (int i = 0; i < 50; ++i)
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class UpdateDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(UpdateDialog, ShowsTheTitleAndTextWithYesAndNo) {
  const auto prompt = updater::update_prompt("Voxtari", "1.5.4", "1.5.3", "Faster start");
  // Closing the window without choosing a button has to count as No.
  for (const auto& [response, expected] :
       {std::pair{GTK_RESPONSE_YES, true}, std::pair{GTK_RESPONSE_NO, false},
        std::pair{GTK_RESPONSE_DELETE_EVENT, false}}) {
    std::optional<bool> answered;
    int calls = 0;
    ask_yes_no(prompt.title, prompt.text, [&](bool yes) {
      answered = yes;
      ++calls;
    });
    run_main_loop_briefly();
    GtkMessageDialog* box = find_question_box();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "A new version of Voxtari is available! ");
    gchar* text = nullptr;
    GtkMessageType type;
    // g_object_get hands out a copy of the text, which the test must free. The closing nullptr
    // ends its argument list.
    g_object_get(box, "text", &text, "message-type", &type, nullptr);
    EXPECT_EQ(std::string(text), prompt.text);
    EXPECT_EQ(type, GTK_MESSAGE_QUESTION);
    g_free(text);
    // The system's Yes and No buttons.
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_YES), nullptr);
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO), nullptr);
    EXPECT_FALSE(answered);

    gtk_dialog_response(GTK_DIALOG(box), response);
    run_main_loop_briefly();
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(calls, 1);
    // The box must be gone before the next round, or the search there could find the old one.
    EXPECT_EQ(find_question_box(), nullptr);
  }
}

}  // namespace
}  // namespace voxtari::shell
