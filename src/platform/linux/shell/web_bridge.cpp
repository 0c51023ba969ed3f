#include "web_bridge.hpp"

#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "gobject_ptr.hpp"
#include "lib/bridge_guard.hpp"

namespace vark::gtk {
namespace {

// A reply's owner on the main thread. WebKit objects are not thread-safe,
// so a worker's answer travels there (AnswerLine) before it touches them.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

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

void post_answer(AnswerLine& line, ReplySlot slot, bool ok, std::string text) {
  line.post(AnswerLine::Answer{slot.reply, slot.context, ok, std::move(text)});
}

class ScriptCall final : public CommandCall {
 public:
  ScriptCall(std::string command, nlohmann::json args, ReplySlot slot, std::shared_ptr<AnswerLine> line)
      : command_(std::move(command)), args_(std::move(args)), slot_(slot), line_(std::move(line)) {}

  ~ScriptCall() override {
    // A call dropped without an answer would leave the page's promise
    // pending for ever.
    if (!answered_.exchange(true))
      post_answer(*line_, slot_, false, "Command " + command_ + " was not answered");
  }

  [[nodiscard]] const std::string& command() const override { return command_; }
  [[nodiscard]] const nlohmann::json& args() const override { return args_; }

  void resolve(std::string json) override {
    if (!answered_.exchange(true)) post_answer(*line_, slot_, true, std::move(json));
  }
  void reject(std::string text) override {
    if (!answered_.exchange(true)) post_answer(*line_, slot_, false, std::move(text));
  }

 private:
  std::string command_;
  nlohmann::json args_;
  ReplySlot slot_;
  std::shared_ptr<AnswerLine> line_;
  std::atomic<bool> answered_{false};
};

void report_off_main_thread(bool abort_now) {
  std::fputs("vark-timer: a page answer reached WebKit off the main thread; dropped\n", stderr);
  if (abort_now) std::abort();
}

}  // namespace

AnswerLine::AnswerLine() : main_thread_(std::this_thread::get_id()) {}

AnswerLine::~AnswerLine() {
  // Idle sources hold the line, so none is pending any more. Off the main
  // thread what is still held stays unreleased: the process is ending then.
  if (!on_main_thread()) return;
  for (auto& answer : waiting_) release(answer);
  for (auto& answer : dropped_) release(answer);
}

void AnswerLine::post(Answer answer) {
  if (on_main_thread()) {
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      open = open_;
    }
    if (open) {
      deliver(answer);
    }
    release(answer);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!open_) {
    dropped_.push_back(std::move(answer));
    return;
  }
  waiting_.push_back(std::move(answer));
  // Never g_main_context_invoke: once the loop has ended nobody owns the
  // main context, and the invoke would run the delivery on this thread.
  if (wake_ == 0) {
    wake_ = g_idle_add_full(
        G_PRIORITY_DEFAULT, &AnswerLine::on_wake, new std::shared_ptr<AnswerLine>(shared_from_this()),
        +[](gpointer held) { delete static_cast<std::shared_ptr<AnswerLine>*>(held); });
  }
}

gboolean AnswerLine::on_wake(gpointer held) {
  AnswerLine& line = **static_cast<std::shared_ptr<AnswerLine>*>(held);
  std::vector<Answer> waiting;
  bool open = false;
  {
    std::lock_guard lock(line.mutex_);
    waiting.swap(line.waiting_);
    line.wake_ = 0;
    open = line.open_;
  }
  for (auto& answer : waiting) {
    if (open) line.deliver(answer);
    line.release(answer);
  }
  return G_SOURCE_REMOVE;
}

void AnswerLine::close() {
  std::vector<Answer> waiting;
  guint wake = 0;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting.swap(waiting_);
    wake = std::exchange(wake_, 0);
  }
  if (wake != 0) g_source_remove(wake);
  for (auto& answer : waiting) release(answer);
  release_dropped();
}

void AnswerLine::release_dropped() {
  std::vector<Answer> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(dropped_);
  }
  for (auto& answer : dropped) release(answer);
}

void AnswerLine::deliver(Answer& answer) {
  if (!on_main_thread()) {
    report_off_main_thread(abort_off_main_thread_);
    return;
  }
  if (answer.ok) {
    auto value = adopt(jsc_value_new_string(answer.context, answer.text.c_str()));
    webkit_script_message_reply_return_value(answer.reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(answer.reply, answer.text.c_str());
  }
}

void AnswerLine::release(Answer& answer) {
  if (answer.reply == nullptr) return;
  if (!on_main_thread()) {
    report_off_main_thread(abort_off_main_thread_);
    return;
  }
  webkit_script_message_reply_unref(std::exchange(answer.reply, nullptr));
  g_object_unref(std::exchange(answer.context, nullptr));
}

WebBridge::WebBridge(WebKitWebView* view, std::string label)
    : view_(view),
      manager_(webkit_web_view_get_user_content_manager(view)),
      label_(std::move(label)),
      token_(make_token()),
      answers_(std::make_shared<AnswerLine>()) {
  add_token_script(manager_, token_);
  const std::string name(shell::kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, name.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + name;
  handler_id_ = g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&WebBridge::on_message), this);
}

WebBridge::~WebBridge() {
  // The view goes with the bridge: an answer still to come finds no page.
  answers_->close();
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
    post_answer(*self->answers_, slot, false,
                message ? std::string(bridge::kInvalidMessageText) : std::move(message).error());
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(self->view_);
  const std::string document_url = uri != nullptr ? uri : "";
  if (!bridge::call_admitted(self->token_, message->token, document_url)) {
    post_answer(*self->answers_, slot, false, std::string(bridge::kRefusedText));
    return TRUE;
  }

  shell::Caller caller;
  caller.window_label = self->label_;
  caller.webview_label = self->label_;
  caller.sole_webview = true;
  caller.document_url = document_url;
  self->sink_(caller, std::make_unique<ScriptCall>(std::move(message->command), std::move(message->args),
                                                   slot, self->answers_));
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
