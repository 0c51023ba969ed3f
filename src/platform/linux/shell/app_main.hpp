// The whole program on Linux: the platform's parts around the portable
// start-up. Shared by the shipped executable and the test build, which only
// adds its probe through the shell options.
#pragma once

#include "gtk_shell.hpp"

namespace vark::gtk {

// The process's exit code.
int run_linux_app(GtkShell& shell);

}  // namespace vark::gtk
