// WebKit's sandbox for its web processes (bubblewrap) on this machine.
#pragma once

namespace vark::gtk {

// Whether WebKit can start its web processes inside bubblewrap here: the
// program is where WebKit looks for it and can make its namespaces (in some
// containers it cannot). WebKit does not check this itself: with the
// sandbox on and bubblewrap missing it aborts, and with bubblewrap failing
// the page never loads. Runs bubblewrap once, a few milliseconds.
bool web_sandbox_available();

}  // namespace vark::gtk
