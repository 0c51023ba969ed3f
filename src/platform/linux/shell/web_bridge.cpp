#include "web_bridge.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "gobject_ptr.hpp"
#include "lib/bridge_guard.hpp"

namespace vark::gtk {
namespace {

// A reply's owner on the main thread. WebKit objects are not thread-safe,
// so a worker's answer travels here before it touches them.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

struct Answer {
  ReplySlot slot;
  bool ok;
  std::string text;
};

gboolean deliver_on_main(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->ok) {
    auto value = adopt(jsc_value_new_string(answer->slot.context, answer->text.c_str()));
    webkit_script_message_reply_return_value(answer->slot.reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(answer->slot.reply, answer->text.c_str());
  }
  return G_SOURCE_REMOVE;
}

void free_answer(gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  webkit_script_message_reply_unref(answer->slot.reply);
  g_object_unref(answer->slot.context);
  delete answer;
}

// 256 bits from the kernel's CSPRNG; empty when it cannot give them.
std::string make_token() {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    filled += static_cast<std::size_t>(n);
  }
  return bridge::token_text(bytes);
}

void add_token_script(WebKitUserContentManager* manager, const std::string& token) {
  if (token.empty()) return;
  const std::string source = bridge::token_script(token);
  const std::string page(bridge::kAppPage);
  const std::string with_query = page + "?*";
  const std::string with_fragment = page + "#*";
  const gchar* const allow[] = {page.c_str(), with_query.c_str(), with_fragment.c_str(), nullptr};
  // Top frame only and only for the app's page: a frame, a document of any
  // other origin, or another document of the app's own scheme (a not-found
  // page the page's script could open) never sees the token.
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void post_answer(ReplySlot slot, bool ok, std::string text) {
  // Runs at once when called on the main thread, else from its loop.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main,
                             new Answer{slot, ok, std::move(text)}, free_answer);
}

class ScriptCall final : public CommandCall {
 public:
  ScriptCall(std::string command, nlohmann::json args, ReplySlot slot)
      : command_(std::move(command)), args_(std::move(args)), slot_(slot) {}

  ~ScriptCall() override {
    // A call dropped without an answer would leave the page's promise
    // pending for ever.
    if (!answered_.exchange(true)) post_answer(slot_, false, "Command " + command_ + " was not answered");
  }

  [[nodiscard]] const std::string& command() const override { return command_; }
  [[nodiscard]] const nlohmann::json& args() const override { return args_; }

  void resolve(std::string json) override {
    if (!answered_.exchange(true)) post_answer(slot_, true, std::move(json));
  }
  void reject(std::string text) override {
    if (!answered_.exchange(true)) post_answer(slot_, false, std::move(text));
  }

 private:
  std::string command_;
  nlohmann::json args_;
  ReplySlot slot_;
  std::atomic<bool> answered_{false};
};

}  // namespace

WebBridge::WebBridge(WebKitWebView* view, std::string label)
    : view_(view),
      manager_(webkit_web_view_get_user_content_manager(view)),
      label_(std::move(label)),
      token_(make_token()) {
  add_token_script(manager_, token_);
  const std::string name(shell::kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  handler_id_ = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&WebBridge::on_message), this);
}

WebBridge::~WebBridge() {
  g_signal_handler_disconnect(manager_, handler_id_);
  const std::string name(shell::kMessageHandlerName);
  webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
}

gboolean WebBridge::on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebBridge*>(data);
  ReplySlot slot{webkit_script_message_reply_ref(reply),
                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};

  std::string text;
  if (jsc_value_is_object(value)) {
    GCharPtr json(jsc_value_to_json(value, 0));
    if (json) text = json.get();
  }
  auto message = bridge::parse_message(text);
  if (!message || !self->sink_) {
    post_answer(slot, false, message ? std::string(bridge::kInvalidMessageText) : std::move(message).error());
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(self->view_);
  const std::string document_url = uri != nullptr ? uri : "";
  if (!bridge::call_admitted(self->token_, message->token, document_url)) {
    post_answer(slot, false, std::string(bridge::kRefusedText));
    return TRUE;
  }

  shell::Caller caller;
  caller.window_label = self->label_;
  caller.webview_label = self->label_;
  caller.sole_webview = true;
  caller.document_url = document_url;
  self->sink_(caller,
              std::make_unique<ScriptCall>(std::move(message->command), std::move(message->args), slot));
  return TRUE;
}

shell::Status WebBridge::emit(std::string_view event, std::string_view payload_json) {
  auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return make_err(std::string("event payload is not JSON"));
  // Both go through the JSON writer, which escapes everything a script
  // could read as code.
  const std::string name =
      nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string script = "window.__varkEvent && window.__varkEvent(" + name + ", " + body + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return Unit{};
}

}  // namespace vark::gtk
