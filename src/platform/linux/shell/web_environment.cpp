#include "web_environment.hpp"

#include <glib.h>

namespace vark::gtk {

void WebProcessEnvironment::add(const char* name, const char* value) {
  if (g_getenv(name) != nullptr) return;
  g_setenv(name, value, /*overwrite=*/FALSE);
  added_.emplace_back(name);
}

void WebProcessEnvironment::restore() {
  // Unlike setting a variable, removing one never gives the process's list
  // of variables new memory, so it is sound while other threads may read
  // it.
  for (const auto& name : added_) g_unsetenv(name.c_str());
  added_.clear();
}

}  // namespace vark::gtk
