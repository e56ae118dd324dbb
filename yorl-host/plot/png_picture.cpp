/*
 * Parses an SVG held in memory with librsvg, draws it on a cairo image surface and gathers the
 * encoded PNG in a string through a write callback. Failures of drawing and encoding are reported
 * only after the surface, context and handle are released, because Fail throws and these raw
 * pointers do not free themselves.
 */
#include "yorl-host/plot/png_picture.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>

#include "yorl-host/common/failure.h"

namespace yorl::plot {
namespace {

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string SvgToPng(const std::string& svg) {
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), static_cast<gsize>(svg.size()), &error);
  if (handle == nullptr) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    common::Fail("librsvg cannot read the picture: " + message);
  }
  gdouble width = 0, height = 0;
  // A picture without a usable pixel size, such as one sized in percentages, is drawn at 960 by
  // 640.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) || width < 1 || height < 1) {
    width = 960;
    height = 640;
  }
  // A width of 100.2 gets 101 pixels; the viewport takes the same whole numbers, so the drawing
  // fills the surface.
  const int w = static_cast<int>(std::ceil(width)), h = static_cast<int>(std::ceil(height));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport = {0, 0, static_cast<double>(w), static_cast<double>(h)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error) != 0;
  std::string png;
  cairo_status_t written = CAIRO_STATUS_SUCCESS;
  if (drawn) {
    cairo_surface_flush(surface);
    written = cairo_surface_write_to_png_stream(surface, &Append, &png);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  if (!drawn) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    common::Fail("librsvg cannot draw the picture: " + message);
  }
  if (written != CAIRO_STATUS_SUCCESS) common::Fail(std::string("cannot make the PNG: ") + cairo_status_to_string(written));
  return png;
}

}  // namespace yorl::plot
