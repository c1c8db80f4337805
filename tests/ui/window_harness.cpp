/*
 * Runs the server binary against a private Xvfb display and lets the tests watch and drive its
 * window. PrivateXvfb owns the X server and one Xlib connection, and WindowServer's window
 * queries, grabs, resizes and close requests all go through that connection. WindowServer writes a
 * config with a free port into its own home, starts the process there, and reads its output,
 * errors and config file back. The window calls expect the id that find_window returns. A grab
 * turns the window's pixels into packed RGB, and find_pixels and find_colour group matching pixels
 * into bounding boxes that tests measure and click.
 */
#include "window_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/server_process.h"

// Declared so that environment_with can copy the test's own environment for the spawned xdotool.
extern char** environ;

namespace lf::test {

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0], searched in PATH, with exactly the given environment, stdin from /dev/null and
// stdout and stderr truncated into the two paths with mode 0600. Returns the child's pid, or -1
// when posix_spawnp fails; the caller must reap the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out_path, const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  // These arrays point into the caller's strings, so argv and env must stay alive until
  // posix_spawnp returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Current environment with the given variables replaced or added ("NAME=value").
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared up to the first '='. For example, overrides {"DISPLAY=:7"} drop the
    // inherited DISPLAY and append DISPLAY=:7 at the end.
    for (const auto& o : overrides) replaced |= o.substr(0, o.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// PrivateXvfb installs this for the whole process, so a failed request such as
// XGetWindowAttributes on a destroyed window just reports failure to its caller instead of Xlib's
// default handler exiting the test.
int x_error_handler(Display*, XErrorEvent*) {
  return 0;
}  // a window that went away is not fatal here

}  // namespace

std::string file_text(const std::filesystem::path& path) {
  // Reads the file as raw bytes; a missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

PrivateXvfb::PrivateXvfb() {
  XSetErrorHandler(x_error_handler);
  // display_ stays null when the Xvfb did not start.
  if (xvfb_.ok()) display_ = XOpenDisplay(xvfb_.name().c_str());
}

PrivateXvfb::~PrivateXvfb() {
  stop();
}

// Tests call this to take the display away while the server runs, and the destructor calls it
// again. Nulling display_ keeps the second call from closing the connection twice.
void PrivateXvfb::stop() {
  if (display_) XCloseDisplay(display_);
  display_ = nullptr;
  xvfb_.stop();
}

uint32_t Screenshot::at(int x, int y) const {
  // Pixels are row-major, three bytes each: (x=2, y=1) in a 440-wide shot starts at (440 + 2) * 3
  // = 1326. x and y must lie inside width and height; nothing checks them.
  const size_t i = (static_cast<size_t>(y) * width + x) * 3;
  return static_cast<uint32_t>(rgb[i]) << 16 | static_cast<uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
}

bool Screenshot::save_ppm(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  // P6 with a maximum of 255 matches the three-bytes-per-pixel layout. The result is false if any
  // write failed.
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

WindowServer::WindowServer(const PrivateXvfb& x, Config config, std::vector<std::string> args,
                           const std::string& lang, std::vector<std::string> env)
    : x_(x) {
  // The config carries this port so the server listens where the tests connect their phones.
  port_ = free_tcp_port();
  config.port = port_;
  std::filesystem::create_directories(config_dir());
  // The directory is limited to owner access before config.toml is written into it.
  std::filesystem::permissions(config_dir(), std::filesystem::perms::owner_all);
  write_file(config_dir() / "config.toml", config_to_toml(config));
  ServerOptions options;
  options.args = std::move(args);
  options.env = {{"DISPLAY", x.name()},
                 {"LANTERNFIG_LANG", lang},
                 {"XDG_CACHE_HOME", (home_.root() / "cache").string()}};
  // The preset bus address has no listener: a test that wants a bus passes its private one.
  for (const auto& e : env) {
    // Extra entries are "NAME=value" and come after the three preset variables. An entry without
    // '=' becomes NAME with an empty value.
    const size_t eq = e.find('=');
    options.env.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
  }
  // The process starts last, once config.toml exists.
  process_.emplace(home_, std::move(options));
}

WindowServer::~WindowServer() = default;

std::filesystem::path WindowServer::config_dir() const {
  return home_.config_dir();
}
std::string WindowServer::config_text() const {
  return file_text(config_dir() / "config.toml");
}
std::string WindowServer::output() const {
  process_->drain();
  return process_->stdout_bytes();
}
std::string WindowServer::errors() const {
  process_->drain();
  return process_->stderr_text();
}

bool WindowServer::alive() {
  // A zero wait only polls: the server counts as alive while wait_exit yields no exit code.
  return !process_->wait_exit(std::chrono::milliseconds(0));
}

std::optional<int> WindowServer::wait_exit(std::chrono::milliseconds limit) {
  return process_->wait_exit(limit);
}

// Checks only the root's direct children for an exact WM name "Lanternfig". It polls every 50 ms
// until the limit passes or the process exits, and returns 0 if no such window is found.
unsigned long WindowServer::find_window(std::chrono::milliseconds limit) {
  Display* d = x_.display();
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && alive()) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
          const bool match = std::strcmp(name, "Lanternfig") == 0;
          XFree(name);
          if (match) {
            const Window w = children[i];
            // The children list is freed on both the match path and the no-match path.
            XFree(children);
            return w;
          }
        }
      }
      if (children) XFree(children);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool WindowServer::viewable(unsigned long window) {
  XWindowAttributes attrs{};
  // A window that is gone reports false here, because the installed handler swallows the X error.
  if (!XGetWindowAttributes(x_.display(), window, &attrs)) return false;
  return attrs.map_state == IsViewable;
}

std::optional<Screenshot> WindowServer::grab(unsigned long window) {
  Display* d = x_.display();
  XWindowAttributes attrs{};
  // Only a viewable window is grabbed. A hidden one gives nullopt, and the tests' wait_for then
  // keeps its previous shot.
  if (!XGetWindowAttributes(d, window, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
  XImage* image = XGetImage(d, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Screenshot shot;
  shot.width = attrs.width;
  shot.height = attrs.height;
  shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = &shot.rgb[(static_cast<size_t>(y) * shot.width + x) * 3];
      // The shifts assume 8-bit channels at bits 16, 8 and 0. For example, the pixel 0x0E1013
      // gives the bytes 0x0E, 0x10 and 0x13.
      out[0] = static_cast<uint8_t>((p & image->red_mask) >> 16);
      out[1] = static_cast<uint8_t>((p & image->green_mask) >> 8);
      out[2] = static_cast<uint8_t>(p & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return shot;
}

std::optional<Screenshot> WindowServer::wait_drawn(unsigned long window, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until && alive()) {
    // A black centre pixel is taken to mean that no frame has been drawn yet.
    if (auto shot = grab(window); shot && shot->at(shot->width / 2, shot->height / 2) != 0) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

void WindowServer::request_close(unsigned long window) {
  Display* d = x_.display();
  XEvent ev{};
  // This is the WM_DELETE_WINDOW client message a window manager sends for the close button. XSync
  // flushes it before the caller starts polling viewable.
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XSync(d, False);
}

void WindowServer::resize(unsigned long window, int width, int height) {
  // XSync makes sure the X server has applied the resize before the caller's next grab.
  XResizeWindow(x_.display(), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(x_.display(), False);
}

bool WindowServer::click(unsigned long window, int x, int y) {
  // xdotool moves the pointer relative to the window, waits until the move is done, pauses 0.2 s,
  // then left-clicks. waitpid blocks until it ends, and the click counts only if xdotool exits
  // with 0.
  const pid_t pid = spawn({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                           std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "1"},
                          environment_with({"DISPLAY=" + x_.name()}), "/dev/null", "/dev/null");
  if (pid <= 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Box> find_colour(const Screenshot& shot, uint32_t colour, int tolerance, int min_count) {
  return find_pixels(
      shot,
      [&](uint32_t c) {
        // Each channel is compared separately. Tolerance 0 means an exact match; tolerance 2
        // around 0x171A1F accepts red 0x15 to 0x19, and likewise for green and blue.
        for (int s = 0; s < 24; s += 8) {
          const int a = static_cast<int>((c >> s) & 0xFF), b = static_cast<int>((colour >> s) & 0xFF);
          if (std::abs(a - b) > tolerance) return false;
        }
        return true;
      },
      min_count);
}

// Scans row by row and flood-fills each unvisited matching pixel's 4-connected region with an
// explicit stack, so a large region such as a whole card does not recurse deeply. Boxes come out
// in the scan order of each region's first pixel.
std::vector<Box> find_pixels(const Screenshot& shot, const std::function<bool(uint32_t)>& near,
                             int min_count) {
  std::vector<int> label(static_cast<size_t>(shot.width) * shot.height, 0);
  std::vector<Box> boxes;
  std::vector<std::pair<int, int>> stack;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const size_t i = static_cast<size_t>(y) * shot.width + x;
      if (label[i] || !near(shot.at(x, y))) continue;
      Box box{x, y, x, y, 0};
      // Marking a pixel when it is pushed, not when it is popped, keeps any pixel from entering
      // the stack twice.
      label[i] = 1;
      stack.push_back({x, y});
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++box.count;
        box.x0 = std::min(box.x0, px);
        box.x1 = std::max(box.x1, px);
        box.y0 = std::min(box.y0, py);
        box.y1 = std::max(box.y1, py);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height) continue;
          const size_t j = static_cast<size_t>(ny) * shot.width + nx;
          if (label[j] || !near(shot.at(nx, ny))) continue;
          label[j] = 1;
          stack.push_back({nx, ny});
        }
      }
      // x1 and y1 are inclusive. A region smaller than min_count stays labelled, so it is skipped
      // later rather than filled again.
      if (box.count >= min_count) boxes.push_back(box);
    }
  }
  return boxes;
}

}  // namespace lf::test
