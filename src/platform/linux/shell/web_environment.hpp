// Settings that WebKit's web process reads only from its environment, which
// it takes from ours when it is started. They are meant for the popover's
// web process alone: every other program the app starts (the browser, the
// web app's own window's web processes, the app itself after an update)
// gets the user's environment as it was.
#pragma once

#include <string>
#include <vector>

namespace vark::gtk {

class WebProcessEnvironment {
 public:
  WebProcessEnvironment() = default;
  ~WebProcessEnvironment() { restore(); }
  WebProcessEnvironment(const WebProcessEnvironment&) = delete;
  WebProcessEnvironment& operator=(const WebProcessEnvironment&) = delete;

  // Sets the variable unless the user's environment already names it (the
  // user's value is kept). Only while the process has one thread.
  void add(const char* name, const char* value);
  // Removes what add() set: programs started from now on see the user's
  // environment.
  void restore();

 private:
  std::vector<std::string> added_;
};

}  // namespace vark::gtk
