// The few X11 operations the desktop tests need, kept apart from Xlib's
// macros (which clash with the test framework's).
#pragma once

#include <string>
#include <vector>

namespace kivrel::testing {

class XDisplay {
 public:
  explicit XDisplay(const std::string& name);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Top-level windows whose title is `title`.
  std::vector<unsigned long> FindWindows(const std::string& title);
  bool Viewable(unsigned long window);
  bool Size(unsigned long window, int& width, int& height);
  // What a window manager sends when the user clicks the close button.
  void SendClose(unsigned long window);
  // How many distinct colours a grid of the window's pixels shows.
  size_t DistinctColours(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace kivrel::testing
