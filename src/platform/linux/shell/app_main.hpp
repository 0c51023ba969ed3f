// The whole program on Linux: the platform's parts around the portable
// start-up. Shared by the shipped executable and the test build, which only
// adds its probe through the shell options.
#pragma once

#include "gtk_shell.hpp"
#include "lib/app.hpp"

namespace vark::gtk {

// The process's exit code. The test build passes its own seams.
int run_linux_app(GtkShell& shell, const RunHooks& hooks = {});

}  // namespace vark::gtk
