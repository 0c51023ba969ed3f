// vark-style-test: loads the built page in WebKitGTK, the engine the app
// runs it in, once per style variant (light and dark scheme, default and
// Windows platform), and runs a check script in it that compares the
// computed design tokens and a few layout rules with what they must be.
//
// Usage: vark-style-test <built page dir> <check script>
// Exit code 0 when every variant passes; each failure is printed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Variant {
  const char* name;
  bool dark;
  const char* query;  // the page reads its platform from this
};

constexpr Variant kVariants[] = {
    {"default light", false, ""},
    {"default dark", true, ""},
    {"windows light", false, "?platform=windows"},
    {"windows dark", true, "?platform=windows"},
};

struct Run {
  std::string dist_dir;
  std::string script;
  std::size_t next = 0;
  int failures = 0;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  guint timeout = 0;
};

const char* content_type_of(std::string_view path) {
  auto ends = [&](std::string_view s) {
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* run = static_cast<const Run*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* body = nullptr;
  gsize size = 0;
  const std::string file = run->dist_dir + path;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &body, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type_of(path));
  g_object_unref(stream);
}

void start_next(Run* run);

void finish_variant(Run* run) {
  if (run->timeout != 0) g_source_remove(run->timeout);
  run->timeout = 0;
  gtk_widget_destroy(run->window);
  run->window = nullptr;
  run->view = nullptr;
  ++run->next;
  start_next(run);
}

void on_checked(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  const Variant& variant = kVariants[run->next];
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::printf("FAIL %s: check script failed: %s\n", variant.name, error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    ++run->failures;
    finish_variant(run);
    return;
  }
  // The script answers with a list of failure texts and a count of checks.
  JSCValue* failed = jsc_value_object_get_property(value, "failed");
  JSCValue* checked = jsc_value_object_get_property(value, "checked");
  const int count = jsc_value_to_int32(jsc_value_object_get_property(failed, "length"));
  for (int i = 0; i < count; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(failed, static_cast<guint>(i));
    gchar* text = jsc_value_to_string(item);
    std::printf("FAIL %s: %s\n", variant.name, text);
    g_free(text);
    g_object_unref(item);
  }
  std::printf("%s %s: %d checks, %d failed\n", count == 0 ? "ok" : "FAIL", variant.name,
              jsc_value_to_int32(checked), count);
  run->failures += count;
  g_object_unref(failed);
  g_object_unref(checked);
  g_object_unref(value);
  finish_variant(run);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* run = static_cast<Run*>(data);
  const Variant& variant = kVariants[run->next];
  // The variant goes in as two constants in front of the script's body.
  const std::string body = std::string("const dark = ") + (variant.dark ? "true" : "false") +
                           ", windows = " + (std::strlen(variant.query) > 0 ? "true" : "false") + ";\n" +
                           run->script;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_checked, run);
}

gboolean on_timeout(gpointer data) {
  auto* run = static_cast<Run*>(data);
  std::printf("FAIL %s: the page did not load in time\n", kVariants[run->next].name);
  ++run->failures;
  run->timeout = 0;
  finish_variant(run);
  return G_SOURCE_REMOVE;
}

void start_next(Run* run) {
  if (run->next >= std::size(kVariants)) {
    gtk_main_quit();
    return;
  }
  const Variant& variant = kVariants[run->next];
  // WebKitGTK takes the page's colour scheme from the GTK setting.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", variant.dark ? TRUE : FALSE,
               nullptr);
  run->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(run->window), 360, 480);
  run->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(run->window), GTK_WIDGET(run->view));
  gtk_widget_show_all(run->window);
  // Each variant's window takes the keyboard, as the popover does when it
  // opens: what the style sheet draws for the focused element needs it.
  gtk_window_present(GTK_WINDOW(run->window));
  gtk_widget_grab_focus(GTK_WIDGET(run->view));
  g_signal_connect(run->view, "load-changed", G_CALLBACK(on_load_changed), run);
  const std::string url = std::string("vark-style://app/index.html") + variant.query;
  webkit_web_view_load_uri(run->view, url.c_str());
  run->timeout = g_timeout_add_seconds(60, on_timeout, run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <built page dir> <check script>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Run run;
  run.dist_dir = argv[1];
  gchar* script = nullptr;
  if (!g_file_get_contents(argv[2], &script, nullptr, nullptr)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  run.script = script;
  g_free(script);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vark-style", serve, &run, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vark-style");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vark-style");

  start_next(&run);
  gtk_main();
  std::printf("%s\n", run.failures == 0 ? "all variants pass" : "style check failed");
  return run.failures == 0 ? 0 : 1;
}
