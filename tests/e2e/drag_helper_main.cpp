// vark-e2e-drag URL RECORD_FILE: what a browser is to a user who drags a
// link onto the popover. One window at the top left of the screen (the
// source, 120 x 120) offers URL for dragging; a second window below it (at
// 0,300, 200 x 200) accepts dropped links. The helper appends "ready" to
// RECORD_FILE once both are on screen and "drop URI" for every link dropped
// on its own target, so a test can tell that its drag gestures work.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_url;
std::string g_record;
int g_mapped = 0;

void record(const std::string& line) {
  if (FILE* f = std::fopen(g_record.c_str(), "a"); f != nullptr) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

enum Target : guint { kUriList, kText };

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == kUriList) {
    gchar* uris[] = {const_cast<gchar*>(g_url.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, g_url.c_str(), -1);
  }
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) record(std::string("drop ") + *u);
  g_strfreev(uris);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  if (++g_mapped == 2) record("ready");
  return FALSE;
}

GtkWidget* window_at(int x, int y, int w, int h, const char* title) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_window_move(GTK_WINDOW(window), x, y);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vark-e2e-drag URL RECORD_FILE\n");
    return 2;
  }
  g_url = argv[1];
  g_record = argv[2];
  gtk_init(&argc, &argv);

  const GtkTargetEntry offered[] = {{const_cast<gchar*>("text/uri-list"), 0, kUriList},
                                    {const_cast<gchar*>("text/plain"), 0, kText}};
  const auto actions = static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE);

  GtkWidget* source = window_at(0, 0, 120, 120, "vark-e2e-drag source");
  GtkWidget* handle = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(handle), gtk_label_new("link"));
  gtk_container_add(GTK_CONTAINER(source), handle);
  gtk_drag_source_set(handle, GDK_BUTTON1_MASK, offered, G_N_ELEMENTS(offered), actions);
  g_signal_connect(handle, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);

  GtkWidget* target = window_at(0, 300, 200, 200, "vark-e2e-drag target");
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(target), area);
  gtk_drag_dest_set(area, GTK_DEST_DEFAULT_ALL, offered, 1, actions);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

  g_signal_connect(source, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(source);
  gtk_widget_show_all(target);
  gtk_main();
  return 0;
}
