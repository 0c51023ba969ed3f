/*
 * Helpers for end-to-end tests that drive the app over the session D-Bus and X. TestWatcher owns
 * the StatusNotifierWatcher name and records the item that registers; AppProcess spawns, signals
 * and reaps the app; TrayClient reads that item's properties and dbusmenu layout and sends clicks;
 * Probe calls a test interface on the app to evaluate page script and read window state, draws and
 * timings. Every call goes through bus_call on the one cached session connection and blocks.
 * Asynchronous callbacks such as name acquisition and process exit run only while wait_until or
 * pump_for drains the default main context.
 */
#include "e2e_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

namespace vark::e2e {
namespace {

// Introspection for the watcher; the constructor registers only interfaces[0], served by on_method
// and on_property, and on_method emits the signal on each accepted item registration.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// Only for a hung peer: a loaded machine can keep a page script (two
// animation frames, say) waiting for more than ten seconds.
constexpr int kCallTimeoutMs = 60000;
// Bus name and object path of the app's probe object; every Probe call, and wait_ready's
// NameHasOwner poll, addresses them.
constexpr const char* kProbeName = "app.quenbrook.timer.Probe";
constexpr const char* kProbePath = "/app/quenbrook/timer/Probe";

// Blocking call with a 60 s timeout; returns the reply, owned by the caller, or nullptr on any
// failure, copying the error message into error_text when one is given. A null reply_type leaves
// the reply's signature unchecked.
GVariant* bus_call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* params, const char* reply_type, std::string* error_text = nullptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), dest, path, iface, method, params,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (error != nullptr) {
    if (error_text != nullptr) *error_text = error->message;
    g_error_free(error);
  }
  return reply;
}

// A probe method that answers nothing: whether it was carried out.
bool probe_command(const char* method, GVariant* params = nullptr) {
  // With no reply type, any reply, including an empty tuple, counts as success.
  GVariant* reply = bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", method, params, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// A null or non-string value gives "", so callers cannot tell a missing property from an empty
// string.
std::string variant_string(GVariant* v) {
  if (v == nullptr || !g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return "";
  return g_variant_get_string(v, nullptr);
}

}  // namespace

// Each round first dispatches everything pending, then checks pred, so pred is tested at least
// once even with a zero limit and sees the effects of callbacks that just ran. Between rounds it
// sleeps 5 ms.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The non-blocking iteration returns TRUE while it dispatched something; the loop stops once
    // nothing is pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (pred()) return true;
    // The deadline is checked after pred, so a condition met on the last round still returns true.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

void pump_for(std::chrono::milliseconds span) {
  // The predicate is never true, so this always runs the full span while dispatching events.
  wait_until([] { return false; }, span);
}

GDBusConnection* session_bus() {
  // Connected once on first use; if that connect fails, this and every later call return nullptr.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// ---- TestWatcher ----

TestWatcher::TestWatcher() {
  // register_object keeps its own reference to the interface info, so the node is released right
  // after.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Static because GDBus keeps the vtable pointer for as long as the object is registered; with no
  // set_property slot the properties are read-only.
  static const GDBusInterfaceVTable vtable{&TestWatcher::on_method, &TestWatcher::on_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(session_bus(), "/StatusNotifierWatcher", node->interfaces[0],
                                                 &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  owner_id_ = g_bus_own_name_on_connection(
      session_bus(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TestWatcher*>(self)->owned_ = true; },
      nullptr, this, nullptr);
  // Pumps so the name-acquired callback can set owned_; if the name stays with another owner, the
  // constructor returns after five seconds with owned_ still false.
  wait_until([this] { return owned_; }, 5s);
}

TestWatcher::~TestWatcher() {
  g_bus_unown_name(owner_id_);
  g_dbus_connection_unregister_object(session_bus(), object_id_);
}

void TestWatcher::on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                            gpointer data) {
  auto* self = static_cast<TestWatcher*>(data);
  const gchar* service = nullptr;
  // Both methods take a single string, so the argument is decoded once; the &s pointer borrows
  // from params.
  g_variant_get(params, "(&s)", &service);
  // While refusal_ (error name, message) is set, item registrations are counted and answered with
  // that D-Bus error; host registrations are still accepted.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && self->refusal_) {
    ++self->refusals_;
    g_dbus_method_invocation_return_dbus_error(invocation, self->refusal_->first.c_str(),
                                               self->refusal_->second.c_str());
    return;
  }
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // An item may give its object path instead of a bus name; then the
    // sender is the service.
    self->item_service_ = service[0] == '/' ? sender : service;
    // Example: a call with "/StatusNotifierItem" from sender ":1.42" records ":1.42" and
    // broadcasts it with no destination.
    ++self->registrations_;
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", self->item_service_.c_str()), nullptr);
  }
  // Host registrations, and accepted item registrations, get an empty reply; a later item
  // overwrites item_service_, so only the last one is listed.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* TestWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* name, GError**, gpointer data) {
  auto* self = static_cast<TestWatcher*>(data);
  // A host is always reported as present, with protocol version 0.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Any other property name falls through to the item list: empty before any registration, else
  // the one recorded service.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (!self->item_service_.empty()) g_variant_builder_add(&items, "s", self->item_service_.c_str());
  return g_variant_builder_end(&items);
}

// ---- AppProcess ----

AppProcess::AppProcess(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env) {
  // The pointers borrow from argv's strings, which outlive the spawn call.
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  // The page takes its language from the system; the tray texts the tests
  // read are the Dutch ones.
  g_subprocess_launcher_setenv(launcher, "LANGUAGE", "nl", TRUE);
  for (const auto& [name, value] : env)
    g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
  // A failed spawn leaves process_ null; then running() is false, wait_exit gives nullopt and the
  // destructor does nothing.
  process_ = g_subprocess_launcher_spawnv(launcher, args.data(), nullptr);
  g_object_unref(launcher);
}

AppProcess::~AppProcess() {
  if (process_ == nullptr) return;
  // If wait_exit times out it has already forced an exit and set done_; the force and blocking
  // g_subprocess_wait here then reap the process.
  if (!done_) {
    g_subprocess_send_signal(process_, SIGTERM);
    if (!wait_exit(5s)) {
      g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
    }
  }
  g_object_unref(process_);
}

// After the first completed wait, status_ is cached and returned without waiting again. A timeout
// sets done_ but leaves status_ empty, so later calls also give nullopt.
std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
  if (process_ == nullptr) return std::nullopt;
  if (!done_) {
    bool finished = false;
    // The async completion lands on the default context, which wait_until pumps; it only flips the
    // flag on this frame.
    g_subprocess_wait_async(
        process_, nullptr, +[](GObject*, GAsyncResult*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        &finished);
    if (!wait_until([&] { return finished; }, limit)) {
      // The pending wait still points at `finished`; let it land before the
      // stack frame goes.
      g_subprocess_force_exit(process_);
      wait_until([&] { return finished; }, 5s);
      done_ = true;
      return std::nullopt;
    }
    done_ = true;
    // Exit code when the process exited, else 128 plus the signal, shell style: killed by SIGKILL
    // (9) gives 137.
    status_ = g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_)
                                                   : 128 + g_subprocess_get_term_sig(process_);
  }
  return status_;
}

// False both when nothing was spawned and once the process has been reaped or given up on.
bool AppProcess::running() const { return process_ != nullptr && !done_; }

// On Unix the subprocess identifier is the decimal pid; 0 when not running or none is available.
int AppProcess::pid() const {
  const gchar* id = running() ? g_subprocess_get_identifier(process_) : nullptr;
  return id != nullptr ? std::atoi(id) : 0;
}

// ---- TrayClient ----

GVariant* TrayClient::property(const char* name) const {
  // Reads an org.kde.StatusNotifierItem property from the fixed /StatusNotifierItem path of
  // service_ and unwraps the variant; the caller owns the result, nullptr on failure.
  GVariant* reply = bus_call(service_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                             "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (reply == nullptr) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string TrayClient::string_property(const char* name) const {
  GVariant* v = property(name);
  std::string s = variant_string(v);
  if (v != nullptr) g_variant_unref(v);
  return s;
}

std::string TrayClient::tooltip_title() const {
  GVariant* v = property("ToolTip");
  if (v == nullptr) return "<no tooltip>";
  // Child 2 of the ToolTip tuple (icon name, pixmaps, title, text) is the title; "<no tooltip>"
  // marks a failed read apart from an empty title.
  GVariant* title = g_variant_get_child_value(v, 2);
  std::string s = variant_string(title);
  g_variant_unref(title);
  g_variant_unref(v);
  return s;
}

std::vector<MenuEntry> TrayClient::menu() const {
  std::vector<MenuEntry> entries;
  GVariant* menu_path = property("Menu");
  if (menu_path == nullptr) return entries;
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);

  const gchar* no_props[] = {nullptr};
  // Parent 0 with depth -1 asks for the whole tree and an empty property list asks for all
  // properties; only the root's direct children are read below.
  GVariant* reply = bus_call(service_.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                             g_variant_new("(ii^as)", 0, -1, no_props), "(u(ia{sv}av))");
  if (reply == nullptr) return entries;
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is a boxed (ia{sv}av); its own children are skipped by passing nullptr for them.
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &props, nullptr);
    const gchar* text = nullptr;
    // A property absent from the map leaves the entry's default for that field.
    if (g_variant_lookup(props, "label", "&s", &text)) entry.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) entry.type = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
    entries.push_back(entry);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

std::vector<std::string> TrayClient::menu_labels() const {
  std::vector<std::string> labels;
  // Separators appear as "---" whatever their label.
  for (const auto& e : menu()) labels.push_back(e.type == "separator" ? "---" : e.label);
  return labels;
}

bool TrayClient::click_menu(const std::string& label) const {
  // The app may replace its menu between the read and the click, as it may
  // for a real tray host; a click that missed is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (click_menu_once(label)) return true;
    // Up to five tries with 200 ms of event pumping between them, about one second in all.
    pump_for(200ms);
  }
  return false;
}

// Re-reads the menu path and layout on each try and clicks the first enabled entry whose label
// matches exactly; a label present only on disabled entries gives false. Event arguments are id,
// "clicked", int32 0 as data and timestamp 0. A failed Event call is printed and ends the try
// without checking later entries with the same label.
bool TrayClient::click_menu_once(const std::string& label) const {
  GVariant* menu_path = property("Menu");
  if (menu_path == nullptr) return false;
  const std::string path = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  for (const auto& e : menu()) {
    if (e.label != label || !e.enabled) continue;
    std::string error;
    GVariant* reply =
        bus_call(service_.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr, &error);
    if (reply == nullptr) {
      std::fprintf(stderr, "menu click on %s failed: %s\n", label.c_str(), error.c_str());
      return false;
    }
    g_variant_unref(reply);
    return true;
  }
  return false;
}

// Sends Activate with the given screen coordinates; true only when the call returned a reply.
bool TrayClient::activate(int x, int y) const {
  GVariant* reply = bus_call(service_.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                             "Activate", g_variant_new("(ii)", x, y), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// ---- Probe ----

bool Probe::wait_ready(std::chrono::milliseconds limit) {
  // Each poll is a blocking NameHasOwner call to the bus daemon; a failed call counts as not
  // ready.
  return wait_until(
      [] {
        GVariant* reply = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", kProbeName), "(b)");
        if (reply == nullptr) return false;
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        return has != FALSE;
      },
      limit);
}

namespace {

// The probe answers with JSON text; a failed call gives "error: " plus the message, which never
// equals the JSON that callers compare against, such as "true".
std::string eval_through(const char* method, const std::string& body) {
  std::string error;
  GVariant* reply = bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", method,
                             g_variant_new("(s)", body.c_str()), "(s)", &error);
  if (reply == nullptr) return "error: " + error;
  const gchar* json = nullptr;
  g_variant_get(reply, "(&s)", &json);
  std::string out = json;
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::string Probe::eval(const std::string& body) { return eval_through("Eval", body); }

std::string Probe::eval_in_web_app_window(const std::string& body) {
  return eval_through("EvalInWebAppWindow", body);
}

namespace {

// Decodes an a(ss) reply into pairs; a failed call gives an empty list, the same as no entries.
std::vector<std::pair<std::string, std::string>> probe_pairs(const char* method) {
  std::vector<std::pair<std::string, std::string>> out;
  GVariant* reply = bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", method, nullptr, "(a(ss))");
  if (reply == nullptr) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(ss))", &iter);
  const gchar* a = nullptr;
  const gchar* b = nullptr;
  while (g_variant_iter_next(iter, "(&s&s)", &a, &b)) out.emplace_back(a, b);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Probe::downloads() { return probe_pairs("Downloads"); }

std::vector<std::pair<std::string, std::string>> Probe::load_failures() {
  return probe_pairs("LoadFailures");
}

std::string Probe::web_app_window() {
  GVariant* reply =
      bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", "WebAppWindow", nullptr, "(sb)");
  if (reply == nullptr) return "";
  const gchar* uri = nullptr;
  gboolean visible = FALSE;
  g_variant_get(reply, "(&sb)", &uri, &visible);
  // Gives the URI only while the web app window is visible; "" otherwise or on failure.
  std::string out = visible != FALSE ? uri : "";
  g_variant_unref(reply);
  return out;
}

bool Probe::wait_rendered(std::chrono::milliseconds limit) {
  // Compares with the JSON text "true", so any truthy value other than the boolean does not count.
  return wait_until([] { return eval("return document.body.innerText.trim().length > 0;") == "true"; },
                    limit);
}

namespace {

// A page command as the page's bridge sends it: with the token the app gave
// the page. A promise for the reply.
std::string bridge_message(const std::string& command, const std::string& args_json) {
  // dump() turns the command into a quoted, escaped JS string; args_json is pasted in unchanged
  // and must be a valid JS expression. Example: "open" with "{}" gives {cmd: "open", args: {},
  // token: window.__varkBridgeToken}.
  return "window.webkit.messageHandlers.vark.postMessage({cmd: " + nlohmann::json(command).dump() +
         ", args: " + args_json + ", token: window.__varkBridgeToken})";
}

}  // namespace

bool Probe::pass_reopen_guard() {
  // Waits up to 30 s for the app window to lose focus, then pumps another 350 ms before reporting
  // success.
  if (!wait_until([] { return !window().focused; }, 30s)) return false;
  pump_for(350ms);
  return true;
}

bool Probe::post(const std::string& command, const std::string& args_json) {
  // A rejection is swallowed, so true means only that the script ran and returned 1, not that the
  // command succeeded.
  return eval(bridge_message(command, args_json) + ".catch(() => {}); return 1;") == "1";
}

std::string Probe::call(const std::string& command, const std::string& args_json) {
  const std::string body = "try { const r = await " + bridge_message(command, args_json) +
                           "; return 'ok:' + r; } catch (e) { return 'err:' + "
                           "(typeof e === 'string' ? e : e.message); }";
  const std::string result = eval(body);
  // eval returns the result as a JSON string, so it is unwrapped: "\"ok:done\"" becomes "ok:done".
  // Parsing without exceptions leaves any non-string, such as an "error: ..." text, returned
  // unchanged.
  auto parsed = nlohmann::json::parse(result, nullptr, false);
  if (parsed.is_string()) return parsed.get<std::string>();
  return result;
}

WindowState Probe::window() {
  WindowState state;
  // Fields in order: visible, focused, x, y, width, height, xid; on failure the default
  // WindowState is returned.
  GVariant* reply = vark::e2e::bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", "WindowState",
                                        nullptr, "(bbiiiit)");
  if (reply == nullptr) return state;
  gboolean visible = FALSE;
  gboolean focused = FALSE;
  guint64 xid = 0;
  g_variant_get(reply, "(bbiiiit)", &visible, &focused, &state.x, &state.y, &state.width, &state.height,
                &xid);
  state.visible = visible != FALSE;
  state.focused = focused != FALSE;
  state.xid = xid;
  g_variant_unref(reply);
  return state;
}

bool Probe::tray_is_x11() {
  GVariant* reply =
      bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", "TrayIsX11", nullptr, "(b)");
  if (reply == nullptr) return false;
  gboolean x11 = FALSE;
  g_variant_get(reply, "(b)", &x11);
  g_variant_unref(reply);
  return x11 != FALSE;
}

bool Probe::set_clock_offset(std::int64_t offset_ms) {
  return probe_command("SetClockOffset", g_variant_new("(x)", static_cast<gint64>(offset_ms)));
}

bool Probe::allow_any_navigation() { return probe_command("AllowAnyNavigation"); }

bool Probe::advance_popover_clock(std::int64_t ms) {
  return probe_command("AdvancePopoverClock", g_variant_new("(x)", static_cast<gint64>(ms)));
}

bool Probe::set_window_height(int height) {
  return probe_command("SetWindowHeight", g_variant_new("(i)", height));
}

bool Probe::quiet_page() {
  if (!probe_command("QuietPage")) return false;
  // Succeeds once document.title reads back as the JSON string "e2e-quiet", within 10 s.
  return wait_until([] { return eval("return document.title;") == "\"e2e-quiet\""; }, 10s);
}

namespace {

// A probe method that answers two monotonic times.
std::pair<std::int64_t, std::int64_t> probe_times(const char* method) {
  // Two int64 times; {0, 0} on failure.
  GVariant* reply = bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", method, nullptr, "(xx)");
  if (reply == nullptr) return {0, 0};
  gint64 first = 0;
  gint64 second = 0;
  g_variant_get(reply, "(xx)", &first, &second);
  g_variant_unref(reply);
  return {first, second};
}

}  // namespace

std::pair<std::int64_t, std::int64_t> Probe::paints() { return probe_times("Paints"); }

std::pair<std::int64_t, std::int64_t> Probe::key_to_unmap() { return probe_times("KeyToUnmap"); }

// ready_ holds only if openbox started and, within wait_until's default limit, the root window
// gained _NET_SUPPORTING_WM_CHECK.
WindowManager::WindowManager() : process_({"openbox", "--sm-disable"}) {
  // A window manager announces itself on the root window once it manages
  // the display.
  ready_ = process_.started() && wait_until([] {
             std::string out;
             run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
             // xprop's output contains "window id" only when the property holds a window.
             return out.find("window id") != std::string::npos;
           });
}

bool Probe::watch_region(int x, int y, int width, int height) {
  return probe_command("WatchRegion", g_variant_new("(iiii)", x, y, width, height));
}

// Decodes (time, hash, opaque) triples in reply order; a failed call gives an empty list.
std::vector<ProbeDraw> Probe::draws() {
  std::vector<ProbeDraw> out;
  GVariant* reply =
      bus_call(kProbeName, kProbePath, "app.quenbrook.timer.Probe", "Draws", nullptr, "(a(xtb))");
  if (reply == nullptr) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a(xtb))", &iter);
  gint64 at = 0;
  guint64 hash = 0;
  gboolean opaque = FALSE;
  while (g_variant_iter_next(iter, "(xtb)", &at, &hash, &opaque)) out.push_back({at, hash, opaque != FALSE});
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return out;
}

// Blocks until the program ends; stdout is captured only when out is given and out stays untouched
// if nothing was read. Returns -1 for a spawn failure or a death by signal, else the exit status.
int run_program(const std::vector<std::string>& argv, std::string* out) {
  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GSubprocessFlags flags = out != nullptr ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_NONE;
  GSubprocess* p = g_subprocess_newv(args.data(), flags, nullptr);
  if (p == nullptr) return -1;
  gchar* text = nullptr;
  g_subprocess_communicate_utf8(p, nullptr, nullptr, out != nullptr ? &text : nullptr, nullptr, nullptr);
  if (out != nullptr && text != nullptr) *out = text;
  g_free(text);
  const int status = g_subprocess_get_if_exited(p) ? g_subprocess_get_exit_status(p) : -1;
  g_object_unref(p);
  return status;
}

std::array<int, 3> pixel_from_magick(const std::vector<std::string>& argv) {
  std::string text;
  std::array<int, 3> rgb{-1, -1, -1};
  // A nonzero exit or output without a parsable first pixel gives {-1, -1, -1}.
  if (run_program(argv, &text) != 0) return rgb;
  // "0,0: (51,51,51)  #333333  srgb(...)", with a fourth value for alpha.
  const auto at = text.find("0,0: (");
  // Only the first three channels are read, so alpha is ignored: "0,0: (51,51,51,255)" gives {51,
  // 51, 51}.
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "0,0: (%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) {
    return {-1, -1, -1};
  }
  return rgb;
}

}  // namespace vark::e2e
