#include "ui/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace lf::ui {

namespace {

[[noreturn]] int on_lost_display(Display* display) {
  const char* name = display ? DisplayString(display) : "";
  const std::string line =
      std::string("lanternfig-server: X connection to ") + (name ? name : "") + " broken\n";
  std::fflush(stdout);
  (void)!write(STDERR_FILENO, line.data(), line.size());
  // No message box can show without the display; threads and sockets end with the process.
  _exit(1);
}

}  // namespace

void end_on_lost_display(const char* video_driver) {
  if (video_driver && std::strcmp(video_driver, "x11") == 0) XSetIOErrorHandler(on_lost_display);
}

}  // namespace lf::ui
