#pragma once
// A private Xvfb for capture tests, and a small X client that paints known pictures on it.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lf::test {

class ScreenXvfb {
 public:
  // Starts `Xvfb :N -noreset` with the given screen (e.g. "1920x1080x24") and extra arguments,
  // choosing N from the pid so that parallel test programs do not meet.
  explicit ScreenXvfb(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {}) {
    const int base = 300 + static_cast<int>(getpid() % 3000) * 5;
    for (int n = base; n < base + 5 && pid_ <= 0; ++n) start(n, screen, extra);
  }
  ~ScreenXvfb() { stop(); }
  ScreenXvfb(const ScreenXvfb&) = delete;
  ScreenXvfb& operator=(const ScreenXvfb&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& name() const { return name_; }

  // Ends the server and waits for it.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // Starts it again on the same display number.
  bool restart(const std::string& screen = "1920x1080x24", std::vector<std::string> extra = {}) {
    stop();
    start(number_, screen, extra);
    return running();
  }

 private:
  void start(int n, const std::string& screen, const std::vector<std::string>& extra) {
    // Built with += : GCC 12 at -O3 warns falsely about "literal" + std::string.
    std::string display = ":";
    display += std::to_string(n);
    std::string socket = "/tmp/.X11-unix/X";
    socket += std::to_string(n);
    struct stat st {};
    if (stat(socket.c_str(), &st) == 0 && number_ != n) return;  // someone else's display
    std::vector<std::string> args = {"Xvfb", display, "-noreset", "-nolisten", "tcp", "-screen", "0", screen};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return;  // it gave up: display taken
      if (Display* d = XOpenDisplay(display.c_str())) {
        XCloseDisplay(d);
        pid_ = pid;
        number_ = n;
        name_ = display;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  pid_t pid_ = -1;
  int number_ = -1;
  std::string name_;
};

// Paints on the root window of a display.
class Painter {
 public:
  explicit Painter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ != nullptr) gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
  }
  ~Painter() {
    if (dpy_ == nullptr) return;
    XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  void fill(int x, int y, unsigned w, unsigned h, uint8_t r, uint8_t g, uint8_t b) {
    const Visual* v = DefaultVisual(dpy_, DefaultScreen(dpy_));
    const auto scaled = [](uint8_t c, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return ((static_cast<unsigned long>(c) * mask + 127) / 255) << shift;
    };
    XSetForeground(dpy_, gc_, scaled(r, v->red_mask) | scaled(g, v->green_mask) | scaled(b, v->blue_mask));
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, x, y, w, h);
    XSync(dpy_, False);
  }

  void move_pointer(int x, int y) {
    XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  GC gc_{};
};

}  // namespace lf::test
