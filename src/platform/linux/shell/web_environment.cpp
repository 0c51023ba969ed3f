#include "web_environment.hpp"

#include <glib.h>

namespace vark::gtk {

void WebProcessEnvironment::add(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, /*overwrite=*/FALSE);
  added_.emplace_back(name);
}

void WebProcessEnvironment::restore() {
  // Other threads run by now. Removing a variable only moves the entries
  // after it within the process's list and frees nothing, so a thread that
  // reads the list meanwhile never reads freed memory; setting one may move
  // the whole list, which is why add() is for the first moments only.
  for (const auto& name : added_) g_unsetenv(name.c_str());
  added_.clear();
}

}  // namespace vark::gtk
