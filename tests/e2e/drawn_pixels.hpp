// What one draw of a widget left in a region of its window's buffer, read
// from a "draw" handler connected after the widget's own: for measuring
// when a window first shows something, and which frame it shows.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

namespace vark::e2e {

struct DrawnPixels {
  // FNV-1a of the region's pixels; 0 when this draw did not cover all of it
  // (GTK redraws only the damaged part of a window).
  std::uint64_t hash = 0;
  // Anything in the region that is not see-through.
  bool opaque = false;
};

// region: in the widget's coordinates; an empty one is the whole widget.
DrawnPixels read_drawn_pixels(GtkWidget* widget, cairo_t* cr, GdkRectangle region);

}  // namespace vark::e2e
