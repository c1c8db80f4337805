#include "ui/display_loss.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/x11_display.h"

namespace lf::ui {

namespace {

[[noreturn]] void on_lost_display(const char* name) {
  const std::string line =
      std::string("lanternfig-server: X connection to ") + (name ? name : "") + " broken\n";
  std::fflush(stdout);
  (void)!write(STDERR_FILENO, line.data(), line.size());
  // No message box can show without the display; threads and sockets end with the process.
  _exit(1);
}

}  // namespace

void end_on_lost_display(const char* video_driver) {
  // The toolkit's connection is not one of the program's own: those only mark themselves lost.
  if (video_driver && std::strcmp(video_driver, "x11") == 0) x11::on_foreign_display_lost(on_lost_display);
}

}  // namespace lf::ui
