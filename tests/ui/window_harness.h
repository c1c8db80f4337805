#pragma once
// What the window's end-to-end tests need: a private Xvfb, the real server started in window
// mode with temporary folders, and the test's own X client to find, grab and close its window.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/config.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

struct _XDisplay;

namespace lf::test {

// A private X server on a display number derived from the pid; stopped with the object.
class PrivateXvfb {
 public:
  PrivateXvfb();
  ~PrivateXvfb();
  bool ok() const { return xvfb_.ok() && display_ != nullptr; }
  const std::string& name() const { return xvfb_.name(); }
  _XDisplay* display() const { return display_; }
  void stop();  // ends the server (the test's connection goes first)

 private:
  XvfbDisplay xvfb_{"1280x2400x24"};
  _XDisplay* display_ = nullptr;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;         // rows top-down
  uint32_t at(int x, int y) const;  // 0xRRGGBB
  bool save_ppm(const std::filesystem::path& path) const;
};

// The real binary in window mode, its home and configuration under a temporary folder.
class WindowServer {
 public:
  // Writes config.toml with `config` (its port replaced by a free one) before the start. `env` adds or
  // replaces variables ("NAME=value"); without DBUS_SESSION_BUS_ADDRESS there the server gets a
  // session bus address where no bus listens.
  WindowServer(const PrivateXvfb& x, Config config, std::vector<std::string> args = {},
               const std::string& lang = "en", std::vector<std::string> env = {});
  ~WindowServer();

  uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::filesystem::path config_dir() const;
  std::string config_text() const;
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far
  bool alive();
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

  // The top-level window titled "Lanternfig", once it exists (mapped or not).
  unsigned long find_window(std::chrono::milliseconds limit);
  bool viewable(unsigned long window);
  // Waits until the window is viewable and has drawn (its centre is no longer black).
  std::optional<Screenshot> wait_drawn(unsigned long window, std::chrono::milliseconds limit);
  std::optional<Screenshot> grab(unsigned long window);
  void request_close(unsigned long window);
  void resize(unsigned long window, int width, int height);
  // Clicks at window coordinates with xdotool, as a user would.
  bool click(unsigned long window, int x, int y);

 private:
  const PrivateXvfb& x_;
  ServerHome home_;
  uint16_t port_ = 0;
  mutable std::optional<ServerProcess> process_;  // read on demand, from const accessors too
};

std::string file_text(const std::filesystem::path& path);

// Bounding boxes of the connected areas of pixels that match `colour` within `tolerance`.
struct Box {
  int x0, y0, x1, y1;  // inclusive
  int count;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
  int w() const { return x1 - x0 + 1; }
  int h() const { return y1 - y0 + 1; }
};
std::vector<Box> find_colour(const Screenshot& shot, uint32_t colour, int tolerance, int min_count);
// The same for every pixel that `match` accepts (given 0xRRGGBB).
std::vector<Box> find_pixels(const Screenshot& shot, const std::function<bool(uint32_t)>& match,
                             int min_count);

}  // namespace lf::test
