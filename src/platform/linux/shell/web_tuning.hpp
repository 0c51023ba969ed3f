// WebKit settings that keep a small popover small, and its sandbox. Each can
// be switched off on its own so that what it saves (or costs) can be
// measured.
#pragma once

namespace vark::gtk {

struct WebTuning {
  bool document_viewer_cache = true;  // smallest memory cache model
  bool no_compositing = true;         // no compositing layers on an opaque window, no GPU canvas
  bool no_page_cache = true;          // no back/forward page cache
  bool no_media = true;               // no WebGL, WebAudio, media, MSE
  bool memory_limit = true;           // web process memory pressure limit
  bool sandbox = true;                // web processes in bubblewrap, where it works
  bool no_jit = true;                 // JavaScriptCore interprets, compiles no code
  bool cpu_rendering = true;          // composited layers painted by the CPU, not through GL
};

}  // namespace vark::gtk
