// WebKit's sandbox for its web processes (bubblewrap) on this machine.
#pragma once

#include <glib.h>

#include <optional>

namespace vark::gtk {

// Whether WebKit can start its web processes inside bubblewrap here: the
// program is where WebKit looks for it and can make its namespaces (in some
// containers it cannot). WebKit does not check this itself: with the
// sandbox on and bubblewrap missing or failing, the app aborts when its web
// process should start. The check runs bubblewrap once, which takes tens of
// milliseconds, so it starts at construction and runs beside the rest of
// the start-up; available() takes its answer.
class WebSandboxCheck {
 public:
  WebSandboxCheck();
  ~WebSandboxCheck();
  WebSandboxCheck(const WebSandboxCheck&) = delete;
  WebSandboxCheck& operator=(const WebSandboxCheck&) = delete;

  // Waits for the check when it has not ended yet.
  bool available();

 private:
  GPid pid_ = 0;
  std::optional<bool> answer_;
};

}  // namespace vark::gtk
