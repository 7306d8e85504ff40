/*
 * Wraps one Xlib connection for the desktop tests. The constructor opens the named display, and
 * ok() reports whether that worked. It also installs a process-wide error handler that returns 0,
 * so a failed request does not end the test process. FindWindows matches each direct child of the
 * root window against its UTF-8 _NET_WM_NAME. Viewable, Size and DistinctColours read a window's
 * attributes or pixels, and SendClose posts a close request.
 */
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace kivrel::testing {
namespace {

// Turns the opaque pointer kept in the header back into Xlib's Display, so the header never has to
// include Xlib.
Display* D(void* p) { return static_cast<Display*>(p); }

// Reads at most 1024 32-bit units of the property and requires the UTF8_STRING type; a window
// without it yields an empty string, so an empty title matches every unnamed window.
std::string WindowName(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    // count is the number of 8-bit items returned, so the whole title is copied even if it holds
    // NUL bytes.
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

}  // namespace

XDisplay::XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
  // A window that went away between two requests is no reason to abort.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(D(display_));
}

std::vector<unsigned long> XDisplay::FindWindows(const std::string& title) {
  std::vector<unsigned long> found;
  Display* d = D(display_);
  Window root = XDefaultRootWindow(d), parent, *children = nullptr;
  unsigned int n = 0;
  // Only the root's direct children are checked; deeper windows are never searched.
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n; ++i) {
    if (WindowName(d, children[i]) == title) found.push_back(children[i]);
  }
  // XQueryTree allocates the child list, which has to be released with XFree.
  if (children) XFree(children);
  return found;
}

bool XDisplay::Viewable(unsigned long window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(D(display_), window, &a) && a.map_state == IsViewable;
}

bool XDisplay::Size(unsigned long window, int& width, int& height) {
  XWindowAttributes a{};
  // On failure width and height keep whatever the caller passed in.
  if (!XGetWindowAttributes(D(display_), window, &a)) return false;
  width = a.width;
  height = a.height;
  return true;
}

// Builds a WM_PROTOCOLS client message whose first data word is the WM_DELETE_WINDOW atom and
// whose second is the timestamp. NoEventMask delivers it to the client that created the window,
// and XFlush sends it at once instead of waiting for the next request.
void XDisplay::SendClose(unsigned long window) {
  Display* d = D(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
}

// Samples every fourth pixel in both directions, so a 10x10 window is read at x and y in {0, 4,
// 8}, which is 9 pixels. It returns 0 when the size or the image cannot be fetched.
size_t XDisplay::DistinctColours(unsigned long window) {
  int width = 0, height = 0;
  if (!Size(window, width, height)) return 0;
  XImage* image = XGetImage(D(display_), window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), ~0UL, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < height; y += 4)
    for (int x = 0; x < width; x += 4) colours.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return colours.size();
}

}  // namespace kivrel::testing
