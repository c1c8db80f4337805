#include "platform/message_box.h"

#include <SDL.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace lf::platform {

namespace {

// Whether the character type the environment names (LC_ALL, LC_CTYPE, LANG) is UTF-8; a
// name the system lacks leaves the C locale in force.
bool environment_is_utf8() {
  const locale_t named = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!named) return false;
  const bool utf8 = std::string_view(nl_langinfo_l(CODESET, named)) == "UTF-8";
  freelocale(named);
  return utf8;
}

void show(const std::string& text) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Lanternfig", text.c_str(), nullptr);
}

}  // namespace

void show_message_box(const std::string& text) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return;
  if (environment_is_utf8()) return show(text);
  // The toolkit's X11 box sets its locale from the environment, and under the C locale Xlib
  // draws UTF-8 text only up to its first letter outside ASCII. Setting the locale here
  // would not reach it, and changing the environment would race with other threads reading
  // it; so the box is shown from a child of ours, whose environment names UTF-8.
  const pid_t child = fork();
  if (child < 0) return show(text);  // still a box, if one whose text may stop short
  if (child == 0) {
    setenv("LC_ALL", "C.UTF-8", 1);
    show(text);
    _exit(0);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace lf::platform
