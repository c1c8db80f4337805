#include "platform/message_box.h"

#include <SDL.h>

#include <cstdlib>

namespace lf::platform {

void show_message_box(const std::string& text) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Lanternfig", text.c_str(), nullptr);
}

}  // namespace lf::platform
