/*
 * Copies a region out of the surface that the current draw is painting into, then hashes its
 * pixels and notes whether any pixel has nonzero alpha. The hash is kept only when the draw's clip
 * spans the whole region, so a partial redraw yields hash 0.
 */
#include "drawn_pixels.hpp"

#include <cstddef>

namespace vark::e2e {

DrawnPixels read_drawn_pixels(GtkWidget* widget, cairo_t* cr, GdkRectangle r) {
  if (r.width <= 0 || r.height <= 0)
    r = {0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  DrawnPixels out;
  // A widget with no allocated size returns the default: hash 0, not opaque.
  if (r.width <= 0 || r.height <= 0) return out;
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  // Clip extents are in user space, like r, so the two compare directly; a clip smaller than the
  // region means part of it was not painted by this draw.
  const bool covered = x0 <= r.x && y0 <= r.y && r.x + r.width <= x1 && r.y + r.height <= y1;
  // The buffer may be the X server's: copied into memory of our own.
  double dx = r.x;
  double dy = r.y;
  cairo_user_to_device(cr, &dx, &dy);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.width, r.height);
  cairo_t* copy = cairo_create(image);
  cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
  // The region origin, turned into device coordinates, is shifted to the image's 0,0 so exactly
  // r.width by r.height device pixels are copied.
  cairo_set_source_surface(copy, cairo_get_group_target(cr), -dx, -dy);
  cairo_paint(copy);
  cairo_destroy(copy);
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::uint64_t hash = 14695981039346656037ULL;
  for (int y = 0; y < r.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < r.width; ++x) {
      out.opaque = out.opaque || (row[x] >> 24) != 0;
      hash = (hash ^ row[x]) * 1099511628211ULL;
    }
  }
  cairo_surface_destroy(image);
  // 0 is kept for "not covered", so a full-region hash that happens to be 0 is reported as 1.
  if (covered) out.hash = hash == 0 ? 1 : hash;
  return out;
}

}  // namespace vark::e2e
