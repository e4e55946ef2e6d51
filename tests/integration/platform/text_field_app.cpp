// A window with one focused text field, for tests that type or paste into
// "the focused application".
//   voxtari_test_text_field [--paste-delay-ms N] [--title TEXT] [--multiline]
//                           [--class NAME] [--record-keys] [--record-key-codes]
// Runs on whichever display GDK picks (GDK_BACKEND=x11 or wayland). Writes
// "ready" on standard output once the field has the keyboard focus (on
// Wayland only a seat with a keyboard gives focus: scripts/with-wayland plugs
// a virtual one in), then "text <content>" after every change (line breaks
// as \n, backslashes as \\). With --paste-delay-ms it handles Ctrl+V itself
// and reads the clipboard only N ms after the keystroke, like a slow
// application. With --multiline the field is a text view, where a typed
// Return is a line break (no paste delay there). With --class both parts of
// the window's WM_CLASS are NAME, as a terminal's would be. With
// --record-keys it writes "keys <combination>" for every key pressed in the
// window other than a modifier alone ("keys Ctrl+Shift+V", "keys
// Shift+Insert"), before the field handles it. With --record-key-codes it
// writes "code <evdev code>" for every key pressed in the window, which is
// where the key sits on the keyboard whatever it types.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int paste_delay_ms = 0;
bool announced = false;

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void on_changed(GtkEditable* editable, gpointer) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
  std::string line = "text ";
  for (const char* p = text; *p; ++p) {
    if (*p == '\n')
      line += "\\n";
    else if (*p == '\\')
      line += "\\\\";
    else
      line += *p;
  }
  print_line(line);
}

void on_buffer_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string line = "text ";
  for (const char* p = text; *p; ++p) {
    if (*p == '\n')
      line += "\\n";
    else if (*p == '\\')
      line += "\\\\";
    else
      line += *p;
  }
  g_free(text);
  print_line(line);
}

void insert_received(GtkClipboard*, const char* text, gpointer entry) {
  if (!text) {
    print_line("clipboard empty");
    return;
  }
  int position = gtk_editable_get_position(GTK_EDITABLE(entry));
  gtk_editable_insert_text(GTK_EDITABLE(entry), text, -1, &position);
  gtk_editable_set_position(GTK_EDITABLE(entry), position);
}

gboolean read_clipboard_late(gpointer entry) {
  gtk_clipboard_request_text(gtk_widget_get_clipboard(GTK_WIDGET(entry), GDK_SELECTION_CLIPBOARD),
                             insert_received, entry);
  return G_SOURCE_REMOVE;
}

void on_paste(GtkEntry* entry, gpointer) {
  if (paste_delay_ms <= 0) return;
  g_signal_stop_emission_by_name(entry, "paste-clipboard");
  g_timeout_add(static_cast<guint>(paste_delay_ms), read_clipboard_late, entry);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->is_modifier) return FALSE;
  std::string line = "keys ";
  if (event->state & GDK_CONTROL_MASK) line += "Ctrl+";
  if (event->state & GDK_MOD1_MASK) line += "Alt+";
  if (event->state & GDK_SHIFT_MASK) line += "Shift+";
  const char* name = gdk_keyval_name(gdk_keyval_to_upper(event->keyval));
  line += name ? name : "?";
  print_line(line);
  return FALSE;
}

gboolean on_key_code(GtkWidget*, GdkEventKey* event, gpointer) {
  // On Wayland and X alike the toolkit's key code is the evdev code plus 8.
  print_line("code " + std::to_string(static_cast<int>(event->hardware_keycode) - 8));
  return FALSE;
}

gboolean on_focus_in(GtkWidget* entry, GdkEvent*, gpointer) {
  if (!announced && gtk_widget_has_focus(entry)) {
    announced = true;
    print_line("ready");
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* title = "Voxtari test text field";
  bool multiline = false;
  bool record_keys = false;
  bool record_key_codes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--paste-delay-ms") == 0 && i + 1 < argc) {
      paste_delay_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--multiline") == 0) {
      multiline = true;
    } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
      // Read when the window is made, for both parts of WM_CLASS.
      g_set_prgname(argv[++i]);
      gdk_set_program_class(argv[i]);
    } else if (std::strcmp(argv[i], "--record-keys") == 0) {
      record_keys = true;
    } else if (std::strcmp(argv[i], "--record-key-codes") == 0) {
      record_key_codes = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--paste-delay-ms N] [--title TEXT] [--multiline] [--class NAME] "
                   "[--record-keys] [--record-key-codes]\n",
                   argv[0]);
      return 2;
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = multiline ? gtk_text_view_new() : gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (record_keys) g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  if (record_key_codes)
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_code), nullptr);
  if (multiline) {
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(entry)), "changed",
                     G_CALLBACK(on_buffer_changed), nullptr);
  } else {
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(entry, "paste-clipboard", G_CALLBACK(on_paste), nullptr);
  }
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
