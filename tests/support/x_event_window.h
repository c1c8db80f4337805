#pragma once
// A small X client for tests: one focused window that records the button and key events it
// receives as they arrive (keysyms looked up at once, like a real client), and turns key
// presses into the text they type.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace lf {

struct SeenEvent {
  int type = 0;         // KeyPress, KeyRelease, ButtonPress, ButtonRelease
  unsigned detail = 0;  // keycode or button
  unsigned long keysym = 0;
  unsigned state = 0;
  std::chrono::steady_clock::time_point at{};  // when it was read
};

class XEventWindow {
 public:
  // Opens its own connection to `display` and maps a window covering (x, y, w, h).
  XEventWindow(const std::string& display, int x, int y, int width, int height);
  ~XEventWindow();
  XEventWindow(const XEventWindow&) = delete;
  XEventWindow& operator=(const XEventWindow&) = delete;

  bool ok() const { return display_ != nullptr; }
  // Waits until no event came for `quiet`; returns everything seen since the last call.
  std::vector<SeenEvent> collect(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
  // Waits for at least `count` events (at most 5 s), then until none came for `quiet`.
  std::vector<SeenEvent> collect_at_least(size_t count,
                                          std::chrono::milliseconds quiet = std::chrono::milliseconds(100));
  // The UTF-8 text that the key presses of `events` type.
  static std::string typed(const std::vector<SeenEvent>& events);
  // Pointer position in root coordinates.
  std::pair<int, int> pointer();
  // Polls the pointer until it is at (x, y) or 2 s passed; returns the last position.
  std::pair<int, int> wait_pointer(int x, int y);
  // Whether a key with this keysym is down, as the server's keymap says.
  bool key_down(unsigned long keysym);
  // The server's modifier and button mask.
  unsigned pointer_mask();
  // When each change of the keyboard map (by any client) was seen, since the start.
  std::vector<std::chrono::steady_clock::time_point> mapping_changes();

 private:
  void read_events();

  ::_XDisplay* display_ = nullptr;  // queries
  ::_XDisplay* events_ = nullptr;   // the window and its events, read by reader_
  unsigned long window_ = 0;
  std::atomic<bool> stop_ = false;
  std::mutex lock_;
  std::vector<SeenEvent> seen_;
  std::vector<std::chrono::steady_clock::time_point> mapping_changes_;
  std::chrono::steady_clock::time_point last_event_;
  std::thread reader_;
};

}  // namespace lf
