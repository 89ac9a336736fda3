// The active window comes from the window manager's _NET_ACTIVE_WINDOW; its outer rectangle
// adds the frame the window manager reports in _NET_FRAME_EXTENTS. Pixels are read from the
// root window in strips (ZPixmap, 32 bits per pixel on every TrueColor visual of depth 24 or 32).
#include "platform/system/screencapture.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
template <typename T> using TReply = std::unique_ptr<T, decltype(&std::free)>;

// xcb hands out replies as malloc'd blocks that the caller must free, or null on failure; the
// wrapper frees them on every return path, so a caller only has to test the pointer.
template <typename T> TReply<T> Own(T* p)
{
  return TReply<T>(p, &std::free);
}

// Closes the connection on each way out of the capture. xcb_connect returns an object even when
// connecting failed, and that one has to be disconnected too.
struct TConnection
{
  xcb_connection_t* C = nullptr;
  ~TConnection()
  {
    if (C != nullptr) {
      xcb_disconnect(C);
    }
  }
};

xcb_atom_t Atom(xcb_connection_t* C, const char* Name)
{
  // The 1 is only_if_exists: a name no client has interned yields XCB_ATOM_NONE instead of
  // creating the atom. Asking for a property of that name then fails and Property returns an empty
  // vector.
  auto r = Own(xcb_intern_atom_reply(C, xcb_intern_atom(C, 1, static_cast<uint16_t>(std::strlen(Name)), Name),
                                     nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a window property (empty when missing).
std::vector<uint32_t> Property(xcb_connection_t* C, xcb_window_t W, xcb_atom_t Name, xcb_atom_t Type)
{
  // Reads at most 64 32-bit units from offset 0 and leaves the property in place (delete is 0).
  // That is ample for the one window id and the four extents asked for here.
  auto r = Own(xcb_get_property_reply(C, xcb_get_property(C, 0, W, Name, Type, 0, 64), nullptr));
  std::vector<uint32_t> v;
  if (r && r->format == 32) {
    const auto* p = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The value length is in bytes, so four frame extents arrive as 16 / 4 = 4 values.
    v.assign(p, p + xcb_get_property_value_length(r.get()) / 4);
  }
  return v;
}

// The window's rectangle on the screen: its client area, or with the frame around it.
bool WindowRect(xcb_connection_t* C, xcb_window_t Root, xcb_window_t W, bool Frame, int32_t& X, int32_t& Y,
                int32_t& Width, int32_t& Height)
{
  auto geometry = Own(xcb_get_geometry_reply(C, xcb_get_geometry(C, W), nullptr));
  // Geometry gives a position relative to the parent, which may be a window manager's frame;
  // translating the window's own origin to the root gives screen coordinates.
  auto at = Own(xcb_translate_coordinates_reply(C, xcb_translate_coordinates(C, W, Root, 0, 0), nullptr));
  if (!geometry || !at) {
    return false;
  }
  X = at->dst_x;
  Y = at->dst_y;
  Width = geometry->width;
  Height = geometry->height;
  if (Frame) {
    const std::vector<uint32_t> e = Property(C, W, Atom(C, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    // With no usable extents the client rectangle stands. Extents 4, 4, 30, 4 turn an 800 x 600
    // client at (100, 100) into 808 x 634 at (96, 70).
    if (e.size() >= 4) { // left, right, top, bottom
      X -= int32_t(e[0]);
      Y -= int32_t(e[2]);
      Width += int32_t(e[0] + e[1]);
      Height += int32_t(e[2] + e[3]);
    }
  }
  return true;
}

// Blends the pointer over the pixels already in Out.Rows, so it must run after the copy. If XFixes
// gives no answer, the capture simply stays without a pointer.
void DrawPointer(xcb_connection_t* C, TScreenCapture& Out)
{
  // XFixes expects a client to announce its version before it makes other requests, so this comes
  // before the cursor image.
  auto version = Own(xcb_xfixes_query_version_reply(C, xcb_xfixes_query_version(C, 4, 0), nullptr));
  if (!version) {
    return;
  }
  auto cursor = Own(xcb_xfixes_get_cursor_image_reply(C, xcb_xfixes_get_cursor_image(C), nullptr));
  if (!cursor) {
    return;
  }
  const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
  // The cursor's position is that of its hot spot, in root coordinates. With the pointer at 500, a
  // hot spot of 4 and Out.X of 100, the image starts at column 396; it may start negative, hence
  // the bounds checks below.
  const int32_t left = cursor->x - cursor->xhot - Out.X, top = cursor->y - cursor->yhot - Out.Y;
  for (int32_t y = 0; y < cursor->height; ++y) {
    const int32_t ty = top + y;
    if (ty < 0 || ty >= Out.Height) {
      continue;
    }
    for (int32_t x = 0; x < cursor->width; ++x) {
      const int32_t tx = left + x;
      if (tx < 0 || tx >= Out.Width) {
        continue;
      }
      const uint32_t p = argb[y * cursor->width + x]; // premultiplied
      const uint32_t a = p >> 24;
      uint8_t* d = &Out.Rows[(size_t(ty) * Out.Width + tx) * 3];
      // Colour is already multiplied by alpha, so only the background is scaled: blue 100 at alpha
      // 128 over 200 gives 100 + 200 * 127 / 255 = 199.
      d[0] = uint8_t((p & 0xFF) + d[0] * (255 - a) / 255);
      d[1] = uint8_t(((p >> 8) & 0xFF) + d[1] * (255 - a) / 255);
      d[2] = uint8_t(((p >> 16) & 0xFF) + d[2] * (255 - a) / 255);
    }
  }
}
} // namespace

bool IECaptureScreen(TScreenCaptureSource Source, bool WithPointer, TScreenCapture& Out, std::string& Error)
{
  // Cleared first because a false return with Error empty means there was nothing to copy.
  Error.clear();
  int screenNumber = 0;
  TConnection conn;
  conn.C = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(conn.C)) {
    Error = "no X display to read";
    return false;
  }
  xcb_connection_t* c = conn.C;
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
    xcb_screen_next(&it);
  }
  const xcb_screen_t* screen = it.data;
  int32_t x = 0, y = 0, w = screen->width_in_pixels, h = screen->height_in_pixels;
  if (Source != scsScreen) {
    const std::vector<uint32_t> active =
        Property(c, screen->root, Atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (active.empty() || active[0] == XCB_WINDOW_NONE ||
        !WindowRect(c, screen->root, active[0], Source == scsActiveWindow, x, y, w, h)) {
      return false;
    }
  }
  // Only what lies on the screen can be read (a maximised window's frame may hang off it).
  const int32_t x1 = std::max(x, 0), y1 = std::max(y, 0);
  // A window at x = -8 and 1936 wide on a 1920-pixel screen is cut to 0..1920; an empty result
  // ends the call without an error.
  const int32_t x2 = std::min(x + w, int32_t(screen->width_in_pixels));
  const int32_t y2 = std::min(y + h, int32_t(screen->height_in_pixels));
  if (x2 <= x1 || y2 <= y1) {
    return false;
  }
  Out.X = x1, Out.Y = y1, Out.Width = x2 - x1, Out.Height = y2 - y1;
  int bpp = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) {
      bpp = f.data->bits_per_pixel;
    }
  }
  // The copy below takes the first three of every four bytes as blue, green and red, which holds
  // only for this layout.
  if (bpp != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
    Error = "the screen's pixel layout (" + std::to_string(bpp) + " bits per pixel) cannot be read";
    return false;
  }
  Out.Rows.assign(size_t(Out.Width) * Out.Height * 3, 0);
  constexpr int32_t kStrip = 256;
  // Strips bound the size of a single reply: 600 rows are read as 256, 256 and 88.
  for (int32_t top = 0; top < Out.Height; top += kStrip) {
    const int32_t rows = std::min(kStrip, Out.Height - top);
    auto image =
        Own(xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(Out.X),
                                              int16_t(Out.Y + top), uint16_t(Out.Width), uint16_t(rows), ~0u),
                                nullptr));
    // A short reply is refused here, since the loops below read Width * rows * 4 bytes unchecked.
    // Rows of 32-bit pixels need no padding, so they lie back to back.
    if (!image || xcb_get_image_data_length(image.get()) < Out.Width * rows * 4) {
      Error = "the screen could not be read";
      return false;
    }
    const uint8_t* src = xcb_get_image_data(image.get());
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* d = &Out.Rows[size_t(top + r) * Out.Width * 3];
      const uint8_t* s = src + size_t(r) * Out.Width * 4;
      for (int32_t i = 0; i < Out.Width; ++i) {
        d[3 * i] = s[4 * i];
        d[3 * i + 1] = s[4 * i + 1];
        d[3 * i + 2] = s[4 * i + 2];
      }
    }
  }
  if (WithPointer) {
    DrawPointer(c, Out);
  }
  return true;
}
