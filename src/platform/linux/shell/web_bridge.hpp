// The page's command channel: calls posted to window.webkit.messageHandlers
// .vark become CommandCall objects, and events are delivered by evaluating
// window.__varkEvent in the page. The handler is reachable from every frame
// of every document the view shows, so each call must carry a per-process
// token that only the top frame of the app's own page is given, and the
// view must be showing that page; other calls are refused unrun.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "lib/command_call.hpp"
#include "lib/shell_port.hpp"

namespace vark::gtk {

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
};

}  // namespace vark::gtk
