// computer_test_app [LOG] [--title T] [--at X,Y] [--focus plain|secret|notes]
// A 640x400 window with an entry "plain", a password entry "secret", a button "Press" and a
// multi-line text view "notes" (tabs and line ends logged as \t and \n) that logs what
// reaches it, one line each, to LOG (or $COMPUTER_TEST_APP_LOG, else stdout).
// computer_test_app LOG --cover [--grab]: in its place a window over the whole screen that
// no window manager places, as a screen locker shows ("covered" once shown), holding the
// keyboard with --grab ("grabbed").
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// main points this at a log file before it creates a window, so the callbacks never write to two
// places.
FILE* out = stdout;
GtkWidget* plain = nullptr;
GtkWidget* secret = nullptr;
GtkWidget* press = nullptr;
GtkWidget* notes = nullptr;
// Draw fires at each repaint, and this flag keeps the positions and the ready line to a single
// report.
bool reported = false;

// The flush after each line matters because a stream to a file is block-buffered, and a test
// waiting for a line would otherwise not see it yet.
void say(const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

// Logs "at name x y width height" in root coordinates, the origin of the toplevel's window plus
// the widget's offset inside it: origin 100,100 and offset 0,40 give "100 140". The widget must be
// realized, because before that there is no GdkWindow to ask.
void report_at(const char* name, GtkWidget* w) {
    GdkWindow* win = gtk_widget_get_window(w);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    int ox = 0, oy = 0;
    gdk_window_get_origin(win, &ox, &oy);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &x, &y);
    GdkWindow* top = gtk_widget_get_window(gtk_widget_get_toplevel(w));
    gdk_window_get_origin(top, &ox, &oy);
    say(std::string("at ") + name + " " + std::to_string(ox + x) + " " + std::to_string(oy + y) +
        " " + std::to_string(a.width) + " " + std::to_string(a.height));
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer) {
    if (!reported) {
        // Set before the idle call is queued, so a second draw that comes before it has run queues
        // nothing more.
        reported = true;
        // Run from the idle queue, the report comes after the current draw has finished, and
        // "ready" is logged last, once the four positions are out.
        g_idle_add(
            [](gpointer) -> gboolean {
                report_at("plain", plain);
                report_at("secret", secret);
                report_at("press", press);
                report_at("notes", notes);
                say("ready " + std::to_string(getpid()));
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    // FALSE lets GTK go on and draw the children; TRUE would leave the window blank.
    return FALSE;
}

// Serves both entries, told apart by the name passed at connection. For the password entry just
// the number of characters is logged, not bytes: "é" counts as 1.
void on_changed(GtkEditable* e, gpointer name) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(e));
    if (std::strcmp(static_cast<const char*>(name), "secret") == 0)
        say("text secret " + std::to_string(g_utf8_strlen(text, -1)));
    else
        say(std::string("text plain ") + text);
}

// Logs the whole buffer at each change, not the part that changed. Tab and newline bytes never
// occur inside a multi-byte UTF-8 character, so going byte by byte leaves other text intact.
void on_notes_changed(GtkTextBuffer* b, gpointer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(b, &start, &end);
    // The text is a fresh copy that the caller must free, unlike the entry's text above, which
    // stays the entry's own.
    gchar* text = gtk_text_buffer_get_text(b, &start, &end, FALSE);
    std::string line = "text notes ";
    for (const char* c = text; *c; ++c)
        line += *c == '\t'   ? std::string("\\t")
                : *c == '\n' ? std::string("\\n")
                             : std::string(1, *c);
    g_free(text);
    say(line);
}

// GDK sends the plain press before the double or triple event too, so a double click logs counts
// 1, 1, 2 and a triple click 1, 1, 2, 1, 3. Presses climb from the widget under the pointer, so
// one that a child has consumed is not logged here.
gboolean on_button(GtkWidget*, GdkEventButton* e, gpointer) {
    if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS ||
        e->type == GDK_3BUTTON_PRESS) {
        const int n = e->type == GDK_BUTTON_PRESS ? 1 : e->type == GDK_2BUTTON_PRESS ? 2 : 3;
        say("click " + std::to_string(e->button) + " " + std::to_string(n) + " " +
            std::to_string(static_cast<int>(e->x_root)) + " " +
            std::to_string(static_cast<int>(e->y_root)));
    }
    return FALSE;
}

// The toplevel gets keys before the focused widget does, so keys that an entry will consume are
// logged too. FALSE then lets them reach it.
gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer) {
    say("key " + std::to_string(e->keyval));
    return FALSE;
}

// Whatever is not one of the four fixed directions is logged as "smooth", without its amounts.
gboolean on_scroll(GtkWidget*, GdkEventScroll* e, gpointer) {
    const char* dir = e->direction == GDK_SCROLL_UP      ? "up"
                      : e->direction == GDK_SCROLL_DOWN  ? "down"
                      : e->direction == GDK_SCROLL_LEFT  ? "left"
                      : e->direction == GDK_SCROLL_RIGHT ? "right"
                                                         : "smooth";
    say(std::string("scroll ") + dir);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    // Takes GTK's own options out of argv, so the loop below sees what is left.
    gtk_init(&argc, &argv);
    std::string log, title = "Vantrel Test App", focus;
    bool cover = false, grab = false;
    // These stay when --at is absent or only partly parses: "--at 40" sets x to 40 and leaves y at
    // 100.
    int x = 100, y = 100;
    // An argument that matches no branch becomes the log path, and the last such one wins.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (a == "--at" && i + 1 < argc)
            std::sscanf(argv[++i], "%d,%d", &x, &y);
        else if (a == "--focus" && i + 1 < argc)
            focus = argv[++i];
        else if (a == "--cover")
            cover = true;
        else if (a == "--grab")
            grab = true;
        else
            log = a;
    }
    if (log.empty())
        if (const char* env = std::getenv("COMPUTER_TEST_APP_LOG")) log = env;
    if (!log.empty()) {
        // Append mode keeps the lines already there, so several runs can share one log.
        out = std::fopen(log.c_str(), "a");
        if (!out) return 2;
    }
    if (cover) {
        // A popup window bypasses the window manager, so the move and the size below are applied
        // as asked.
        GtkWidget* w = gtk_window_new(GTK_WINDOW_POPUP);
        GdkWindow* root = gdk_get_default_root_window();
        gtk_window_move(GTK_WINDOW(w), 0, 0);
        gtk_window_resize(GTK_WINDOW(w), gdk_window_get_width(root), gdk_window_get_height(root));
        // The grab waits for the map event because a window that is not yet viewable cannot take
        // one. The user data is only a flag: non-null asks for the grab.
        g_signal_connect(
            w, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer grab) -> gboolean {
                if (!grab) {
                    say("covered");
                    return FALSE;
                }
                GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
                const GdkGrabStatus st =
                    gdk_seat_grab(seat, gtk_widget_get_window(w), GDK_SEAT_CAPABILITY_KEYBOARD,
                                  FALSE, nullptr, nullptr, nullptr, nullptr);
                // A refused grab, for example while another client holds the keyboard, is only
                // logged; the window stays up.
                say(st == GDK_GRAB_SUCCESS ? "grabbed" : "grab failed");
                return FALSE;
            }),
            grab ? (gpointer)1 : nullptr);
        gtk_widget_show_all(w);
        // Nothing ties this window to gtk_main_quit, so the loop runs until the process is ended
        // from outside.
        gtk_main();
        return 0;
    }
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), 640, 400);
    // Only a request: a window manager may place the window elsewhere, which is why report_at
    // measures the real position.
    gtk_window_move(GTK_WINDOW(win), x, y);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    plain = gtk_entry_new();
    secret = gtk_entry_new();
    // This hides the characters on screen only; gtk_entry_get_text still returns the real text for
    // on_changed to count.
    gtk_entry_set_visibility(GTK_ENTRY(secret), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(secret), GTK_INPUT_PURPOSE_PASSWORD);
    press = gtk_button_new_with_label("Press");
    gtk_box_pack_start(GTK_BOX(box), plain, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), secret, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), press, FALSE, FALSE, 0);
    notes = gtk_text_view_new();
    // Gives the view a minimum height of 60 pixels, as an empty one would be about a line tall; -1
    // leaves the width to the layout.
    gtk_widget_set_size_request(notes, -1, 60);
    gtk_box_pack_start(GTK_BOX(box), notes, FALSE, FALSE, 0);
    g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(notes)), "changed",
                     G_CALLBACK(on_notes_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(win), box);
    // The names are string literals, so the pointers stay valid for as long as the signals can
    // fire.
    g_signal_connect(plain, "changed", G_CALLBACK(on_changed), (gpointer) "plain");
    g_signal_connect(secret, "changed", G_CALLBACK(on_changed), (gpointer) "secret");
    gtk_widget_add_events(win, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK);
    g_signal_connect(win, "button-press-event", G_CALLBACK(on_button), nullptr);
    g_signal_connect(win, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(win, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    // Connected before the window is shown, so that the first draw is caught.
    g_signal_connect(win, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(win);
    // Without --focus, or with another name, the focus stays where GTK puts it.
    if (focus == "secret")
        gtk_widget_grab_focus(secret);
    else if (focus == "plain")
        gtk_widget_grab_focus(plain);
    else if (focus == "notes")
        gtk_widget_grab_focus(notes);
    gtk_main();
    return 0;
}
