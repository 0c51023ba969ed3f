// The page's command channel: calls posted to window.webkit.messageHandlers
// .vark become CommandCall objects, and events are delivered by evaluating
// window.__varkEvent in the page. The handler is reachable from every frame
// of every document the view shows, so each call must carry a per-process
// token that only the top frame of the app's own page is given, and the
// view must be showing that page; other calls are refused unrun.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/command_call.hpp"
#include "lib/shell_port.hpp"

namespace vark::gtk {

// The answers to the page's calls on their way to the main thread. A call
// may be answered on any thread, but WebKit's and JavaScriptCore's objects
// may be touched only on the main thread, and only while the page's view
// exists. An answer given elsewhere waits here until the main loop delivers
// it. Once the line is closed (the loop has ended and the view is going),
// answers are dropped unsent, and the WebKit objects they hold are let go
// on the main thread only.
class AnswerLine : public std::enable_shared_from_this<AnswerLine> {
 public:
  // An answer and the references it holds on the call's reply and its
  // script context; released only on the main thread.
  struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    bool ok;
    std::string text;
  };

  // On the main thread, which the line then takes for the one WebKit may be
  // touched on.
  AnswerLine();
  // Anywhere: the last owner may be a finished call on a worker. Answers
  // still held are released only when that is the main thread.
  ~AnswerLine();
  AnswerLine(const AnswerLine&) = delete;
  AnswerLine& operator=(const AnswerLine&) = delete;

  // Any thread. Delivered at once on the main thread, else from its loop;
  // dropped once the line is closed.
  void post(Answer answer);
  // Main thread: from now on every answer is dropped, the waiting ones too.
  void close();
  // Main thread, once no other thread can answer any more (the runtime has
  // been joined): lets go of what answers dropped after the close held.
  void release_dropped();
  // Test builds: an answer that would reach WebKit off the main thread ends
  // the process instead of being dropped there, so that a test sees it.
  void abort_off_main_thread() { abort_off_main_thread_ = true; }

 private:
  static gboolean on_wake(gpointer line);
  [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Main thread only; both check it.
  void deliver(Answer& answer);
  void release(Answer& answer);

  const std::thread::id main_thread_;
  bool abort_off_main_thread_ = false;
  std::mutex mutex_;
  bool open_ = true;
  std::vector<Answer> waiting_;  // for the main loop
  std::vector<Answer> dropped_;  // given after the close
  guint wake_ = 0;               // the main loop's idle source that delivers waiting_
};

class WebBridge {
 public:
  using CallSink = std::function<void(const shell::Caller&, CallPtr)>;

  // Registers the handler and the token's user script on the view's content
  // manager. The bridge must outlive neither the view nor the manager; it
  // unregisters on destruction.
  WebBridge(WebKitWebView* view, std::string label);
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  void set_call_sink(CallSink sink) { sink_ = std::move(sink); }
  // The line this bridge's answers take; closed when the bridge goes.
  [[nodiscard]] const std::shared_ptr<AnswerLine>& answers() const { return answers_; }

  // Main thread. The payload must be JSON; anything else is refused, since
  // the text is put into a script.
  shell::Status emit(std::string_view event, std::string_view payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  std::string label_;
  std::string token_;  // empty when no random bytes could be had: every call is refused
  gulong handler_id_ = 0;
  CallSink sink_;
  std::shared_ptr<AnswerLine> answers_;
};

}  // namespace vark::gtk
