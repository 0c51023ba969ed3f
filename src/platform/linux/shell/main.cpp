// vark-timer: the tray application. It takes no options and reads no
// environment variable of its own.
#include "app_main.hpp"

int main() {
  vark::gtk::GtkShell shell;
  return vark::gtk::run_linux_app(shell);
}
