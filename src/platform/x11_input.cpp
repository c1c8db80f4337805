#include "platform/x11_input.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Absolute  // XInput's, clashes with MouseFlag::Absolute

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11_display.h"

namespace lf {

namespace {

using Clock = std::chrono::steady_clock;

// Bindings of characters to spare keycodes are undone once typing has paused this long,
// so that clients still reading earlier key events see the character they were typed with.
constexpr auto kBindingLinger = std::chrono::seconds(2);
constexpr auto kReconnectPause = std::chrono::milliseconds(500);
// A spare keycode that typed a character this recently is not given a new one yet: clients
// look the keymap up when they handle the key event, not when it is sent.
// Monitors defined with `xrandr --setmonitor` send no event, so the layout is read again
// when it is this old. Keyboard-map changes of other clients are looked for at most this
// often: every look costs a system call.
constexpr auto kLayoutLifetime = std::chrono::milliseconds(250);
constexpr auto kKeymapCheckInterval = std::chrono::milliseconds(50);
constexpr auto kRebindGap = std::chrono::milliseconds(80);

struct VkSym {
  uint16_t vk;
  KeySym sym;
};

// Virtual keys whose key is not a letter, digit, F key or keypad digit.
constexpr VkSym kVkSyms[] = {
    {0x08, XK_BackSpace},
    {0x09, XK_Tab},
    {0x0C, XK_Clear},
    {0x0D, XK_Return},
    {0x10, XK_Shift_L},
    {0x11, XK_Control_L},
    {0x12, XK_Alt_L},
    {0x13, XK_Pause},
    {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},
    {0x20, XK_space},
    {0x21, XK_Prior},
    {0x22, XK_Next},
    {0x23, XK_End},
    {0x24, XK_Home},
    {0x25, XK_Left},
    {0x26, XK_Up},
    {0x27, XK_Right},
    {0x28, XK_Down},
    {0x2C, XK_Print},
    {0x2D, XK_Insert},
    {0x2E, XK_Delete},
    {0x5B, XK_Super_L},
    {0x5C, XK_Super_R},
    {0x5D, XK_Menu},
    {0x6A, XK_KP_Multiply},
    {0x6B, XK_KP_Add},
    {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal},
    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},
    {0x91, XK_Scroll_Lock},
    {0xA0, XK_Shift_L},
    {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},
    {0xA4, XK_Alt_L},
    {0xA5, XK_Alt_R},
    {0xAD, XF86XK_AudioMute},
    {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume},
    {0xB0, XF86XK_AudioNext},
    {0xB1, XF86XK_AudioPrev},
    {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay},
    {0xBA, XK_semicolon},
    {0xBB, XK_equal},
    {0xBC, XK_comma},
    {0xBD, XK_minus},
    {0xBE, XK_period},
    {0xBF, XK_slash},
    {0xC0, XK_grave},
    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash},
    {0xDD, XK_bracketright},
    {0xDE, XK_apostrophe},
    {0xE2, XK_less},
};

KeySym keysym_of_vk(uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const auto& e : kVkSyms) {
    if (e.vk == vk) return e.sym;
  }
  return NoSymbol;
}

// The virtual key of the key whose plain keysym is `sym`, 0 when it has none.
uint16_t vk_of_keysym(KeySym sym) {
  if (sym >= XK_0 && sym <= XK_9) return static_cast<uint16_t>(0x30 + (sym - XK_0));
  if (sym >= XK_a && sym <= XK_z) return static_cast<uint16_t>(0x41 + (sym - XK_a));
  if (sym >= XK_A && sym <= XK_Z) return static_cast<uint16_t>(0x41 + (sym - XK_A));
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<uint16_t>(0x60 + (sym - XK_KP_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<uint16_t>(0x70 + (sym - XK_F1));
  for (const auto& e : kVkSyms) {
    if (e.sym == sym) return e.vk;
  }
  return 0;
}

KeySym keysym_of_char(uint32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

// Set-1 scan codes of the keys whose Linux key code differs from theirs.
uint16_t scan_code_of_linux_key(int code) {
  if (code > 0 && code < 0x59) return static_cast<uint16_t>(code);
  switch (code) {
    case 96: return 0x1C;   // keypad Enter
    case 97: return 0x1D;   // right Ctrl
    case 98: return 0x35;   // keypad /
    case 99: return 0x37;   // Print
    case 100: return 0x38;  // right Alt
    case 102: return 0x47;  // Home
    case 103: return 0x48;  // Up
    case 104: return 0x49;  // Page Up
    case 105: return 0x4B;  // Left
    case 106: return 0x4D;  // Right
    case 107: return 0x4F;  // End
    case 108: return 0x50;  // Down
    case 109: return 0x51;  // Page Down
    case 110: return 0x52;  // Insert
    case 111: return 0x53;  // Delete
    case 119: return 0x45;  // Pause
    case 125: return 0x5B;  // left Super
    case 126: return 0x5C;  // right Super
    case 127: return 0x5D;  // Menu
    default: return 0;
  }
}

// round(n * (size - 1) / 65535), halves away from zero.
int64_t denormalize(int32_t n, int size) {
  if (size < 2) return 0;
  const int64_t num = int64_t{n} * (size - 1);
  const int64_t magnitude = ((num < 0 ? -num : num) * 2 + 65535) / (2 * 65535);
  return num < 0 ? -magnitude : magnitude;
}

class X11Input final : public InputSystem {
 public:
  explicit X11Input(std::string name) : name_(std::move(name)) {}
  ~X11Input() override {
    std::lock_guard lock(lock_);
    disconnect();
  }

  uint32_t send_input(std::span<const InputRecord> records, int record_size, WheelCarry* carry,
                      const InputStop& stop = {}) override;
  int32_t system_metric(int index) override;
  std::optional<Point> cursor_pos() override;
  int16_t vk_key_scan(char16_t c) override;
  uint16_t scan_code_of(uint16_t vk) override;
  // Gives the spare keycodes back when the process ends, unless an injection is under way.
  void restore_at_exit() {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock || !dpy_ || broken()) return;
    restore_bindings(true);
    XSync(dpy_, False);
  }

  intptr_t set_thread_dpi_awareness(intptr_t context) override {
    // X11 coordinates are device pixels already.
    return context;
  }

 private:
  struct Layout {
    int ox = 0, oy = 0;  // the primary monitor's origin in root coordinates
    int pw = 0, ph = 0;  // its size
    int rw = 0, rh = 0;  // the root window's size
  };
  struct Spare {
    int keycode = 0;
    KeySym sym = NoSymbol;
    uint64_t used = 0;
    Clock::time_point used_at{};
    bool pressed = false;
  };
  struct HeldChar {
    uint32_t cp;
    int keycode;
  };

  bool connect();
  void disconnect();
  bool broken() const { return x11::display_lost(dpy_); }
  std::optional<Layout> layout();
  void load_keymap();
  void refresh_keymap();
  void drain_events();
  KeySym keymap_at(int keycode, int index) const;
  bool is_spare(int keycode) const;
  int keycode_of(KeySym sym) const;
  int bind_spare(KeySym sym);
  void set_keysym(int keycode, KeySym sym);
  void restore_bindings(bool all);
  void mouse(const MouseInput& m, std::optional<Layout>& lay, WheelCarry* carry);
  void wheel(int32_t* carried, int32_t delta, unsigned positive_button, unsigned negative_button);
  void keyboard(const KeyboardInput& k);
  void unicode(uint16_t unit, bool up);
  int layout_keycode_for_char(KeySym sym);
  void set_spare_pressed(int keycode, bool pressed);
  void key_event(KeySym sym, bool up);

  std::mutex lock_;
  std::string name_;
  Display* dpy_ = nullptr;
  Clock::time_point retry_at_{};
  Window root_ = 0;
  Clock::time_point keymap_checked_{};
  std::optional<Layout> layout_;
  Clock::time_point layout_at_{};
  int xkb_event_ = -1;
  bool keymap_dirty_ = false;
  int min_keycode_ = 0, max_keycode_ = 0, per_keycode_ = 0;
  std::vector<KeySym> keymap_;
  std::vector<Spare> spares_;
  uint64_t use_counter_ = 0;
  Clock::time_point last_binding_use_{};
  uint16_t high_surrogate_ = 0;
  std::vector<HeldChar> held_chars_;
  std::optional<unsigned> char_state_;  // modifier state while a batch types characters
};

bool X11Input::connect() {
  if (dpy_ && !x11::connection_gone(dpy_)) return true;
  if (dpy_) disconnect();
  const auto now = Clock::now();
  if (now < retry_at_) return false;
  retry_at_ = now + kReconnectPause;
  std::string name = name_;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env || !*env) return false;
    name = env;
  }
  Display* dpy = x11::open_display(name);
  if (!dpy) return false;
  const x11::Extensions offered = x11::extensions(dpy);
  if (!offered.test || x11::display_lost(dpy)) {
    x11::close_display(dpy);
    return false;
  }
  dpy_ = dpy;
  root_ = DefaultRootWindow(dpy);
  layout_.reset();
  xkb_event_ = offered.keyboard_event;
  if (xkb_event_ >= 0) {
    XkbSelectEvents(dpy, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
  }
  load_keymap();
  keymap_checked_ = Clock::now();
  spares_.clear();
  for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
    bool empty = true;
    for (int i = 0; i < per_keycode_ && empty; ++i) empty = keymap_at(kc, i) == NoSymbol;
    if (empty) spares_.push_back({kc});
  }
  // The highest keycodes first: they are the least likely to be taken by a layout.
  std::ranges::reverse(spares_);
  return !broken();
}

// A lost display is left to the layer, which keeps it: whichever thread calls next, no call
// reaches it again.
void X11Input::disconnect() {
  if (!dpy_) return;
  if (!broken()) {
    restore_bindings(true);
    XSync(dpy_, False);
  }
  x11::close_display(dpy_);
  dpy_ = nullptr;
  spares_.clear();
  keymap_.clear();
  high_surrogate_ = 0;
  held_chars_.clear();
}

void X11Input::load_keymap() {
  XDisplayKeycodes(dpy_, &min_keycode_, &max_keycode_);
  int per = 0;
  KeySym* syms =
      XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_keycode_), max_keycode_ - min_keycode_ + 1, &per);
  keymap_.clear();
  per_keycode_ = 0;
  if (!syms) return;
  per_keycode_ = per;
  keymap_.assign(syms, syms + static_cast<size_t>(per) * (max_keycode_ - min_keycode_ + 1));
  XFree(syms);
  keymap_dirty_ = false;
}

// Picks up keyboard-map changes that other clients made.
void X11Input::drain_events() {
  while (XPending(dpy_) > 0) {
    XEvent event;
    XNextEvent(dpy_, &event);
    if (event.type == MappingNotify || (xkb_event_ >= 0 && event.type == xkb_event_)) keymap_dirty_ = true;
  }
}

void X11Input::refresh_keymap() {
  const auto now = Clock::now();
  if (now - keymap_checked_ < kKeymapCheckInterval) return;
  keymap_checked_ = now;
  drain_events();
  if (!keymap_dirty_) return;
  load_keymap();
  // A new layout may have taken a spare keycode or dropped a character lent to one.
  std::erase_if(spares_, [&](Spare& s) {
    const KeySym now_bound = keymap_at(s.keycode, 0);
    if (now_bound == s.sym) return false;
    if (now_bound != NoSymbol) return !s.pressed;
    s.sym = NoSymbol;
    return false;
  });
}

KeySym X11Input::keymap_at(int keycode, int index) const {
  if (keycode < min_keycode_ || keycode > max_keycode_ || index >= per_keycode_) return NoSymbol;
  const size_t at = static_cast<size_t>(keycode - min_keycode_) * per_keycode_ + index;
  return at < keymap_.size() ? keymap_[at] : NoSymbol;
}

bool X11Input::is_spare(int keycode) const {
  return std::ranges::any_of(spares_, [&](const Spare& s) { return s.keycode == keycode; });
}

int X11Input::keycode_of(KeySym sym) const {
  // The plain level first, then the shifted one, then any.
  for (int index : {0, 1, -1}) {
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
      if (is_spare(kc)) continue;
      if (index >= 0) {
        if (keymap_at(kc, index) == sym) return kc;
      } else {
        for (int i = 2; i < per_keycode_; ++i) {
          if (keymap_at(kc, i) == sym) return kc;
        }
      }
    }
  }
  return 0;
}

void X11Input::set_keysym(int keycode, KeySym sym) {
  std::vector<KeySym> row(static_cast<size_t>(std::max(per_keycode_, 2)), NoSymbol);
  if (sym != NoSymbol) row[0] = row[1] = sym;  // the same character with or without Shift
  XChangeKeyboardMapping(dpy_, keycode, static_cast<int>(row.size()), row.data(), 1);
  if (keycode >= min_keycode_ && keycode <= max_keycode_ && per_keycode_ > 0) {
    const size_t at = static_cast<size_t>(keycode - min_keycode_) * per_keycode_;
    for (int i = 0; i < per_keycode_ && at + i < keymap_.size(); ++i) {
      keymap_[at + i] = i < static_cast<int>(row.size()) ? row[i] : NoSymbol;
    }
  }
}

int X11Input::bind_spare(KeySym sym) {
  last_binding_use_ = Clock::now();
  for (auto& s : spares_) {
    if (s.sym == sym) {
      s.used = ++use_counter_;
      s.used_at = last_binding_use_;
      return s.keycode;
    }
  }
  Spare* victim = nullptr;
  for (auto& s : spares_) {
    if (s.pressed) continue;
    if (!victim || (s.sym == NoSymbol && victim->sym != NoSymbol) ||
        ((s.sym == NoSymbol) == (victim->sym == NoSymbol) && s.used < victim->used)) {
      victim = &s;
    }
  }
  if (!victim) return 0;
  if (victim->sym != NoSymbol) {
    const auto since = Clock::now() - victim->used_at;
    if (since < kRebindGap) {
      XSync(dpy_, False);
      std::this_thread::sleep_for(kRebindGap - since);
    }
  }
  victim->sym = sym;
  victim->used = ++use_counter_;
  victim->used_at = Clock::now();
  set_keysym(victim->keycode, sym);
  return victim->keycode;
}

void X11Input::restore_bindings(bool all) {
  if (!all && Clock::now() - last_binding_use_ < kBindingLinger) return;
  for (auto& s : spares_) {
    if (s.sym == NoSymbol || s.pressed) continue;
    s.sym = NoSymbol;
    set_keysym(s.keycode, NoSymbol);
  }
}

std::optional<X11Input::Layout> X11Input::layout() {
  const auto now = Clock::now();
  if (layout_ && now - layout_at_ < kLayoutLifetime) return layout_;
  const auto desktop = x11::read_layout(dpy_);
  if (!desktop || broken()) return std::nullopt;
  Layout out;
  out.ox = desktop->primary.x;
  out.oy = desktop->primary.y;
  out.pw = desktop->primary.width;
  out.ph = desktop->primary.height;
  out.rw = desktop->root.width;
  out.rh = desktop->root.height;
  layout_ = out;
  layout_at_ = now;
  return out;
}

void X11Input::mouse(const MouseInput& m, std::optional<Layout>& lay, WheelCarry* carry) {
  if (m.flags & MouseFlag::Move) {
    if (!lay) lay = layout();
    if (lay) {
      int64_t x = 0, y = 0;
      if (m.flags & MouseFlag::Absolute) {
        if (m.flags & MouseFlag::VirtualDesk) {
          // The virtual desktop is the root window.
          x = denormalize(m.dx, lay->rw);
          y = denormalize(m.dy, lay->rh);
        } else {
          x = lay->ox + denormalize(m.dx, lay->pw);
          y = lay->oy + denormalize(m.dy, lay->ph);
        }
      } else {
        Window root_return, child;
        int root_x = 0, root_y = 0, win_x, win_y;
        unsigned mask;
        XQueryPointer(dpy_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
        x = int64_t{root_x} + m.dx;
        y = int64_t{root_y} + m.dy;
      }
      // XTest takes 16-bit coordinates, which wrap; a move past an edge stops there.
      x = std::clamp<int64_t>(x, 0, std::max(lay->rw - 1, 0));
      y = std::clamp<int64_t>(y, 0, std::max(lay->rh - 1, 0));
      XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), static_cast<int>(x), static_cast<int>(y), CurrentTime);
    }
  }
  static constexpr struct {
    uint32_t flag;
    unsigned button;
    bool press;
  } kButtons[] = {{MouseFlag::LeftDown, 1, true},   {MouseFlag::LeftUp, 1, false},
                  {MouseFlag::RightDown, 3, true},  {MouseFlag::RightUp, 3, false},
                  {MouseFlag::MiddleDown, 2, true}, {MouseFlag::MiddleUp, 2, false}};
  for (const auto& b : kButtons) {
    if (m.flags & b.flag) XTestFakeButtonEvent(dpy_, b.button, b.press, CurrentTime);
  }
  if (m.flags & MouseFlag::Wheel) {
    wheel(carry ? &carry->vertical : nullptr, static_cast<int32_t>(m.mouse_data), 4, 5);
  } else if (m.flags & MouseFlag::HWheel) {
    wheel(carry ? &carry->horizontal : nullptr, static_cast<int32_t>(m.mouse_data), 7, 6);
  }
}

// One click per 120 units; what is left over is carried to the caller's next turn. A turn
// the other way starts afresh, so that a whole notch always clicks once.
void X11Input::wheel(int32_t* carried, int32_t delta, unsigned positive_button, unsigned negative_button) {
  int64_t accumulated = delta;
  if (carried && (*carried < 0) == (delta < 0)) accumulated += *carried;
  const int64_t clicks = accumulated / kWheelDelta;
  accumulated -= clicks * kWheelDelta;
  if (carried && delta != 0) *carried = static_cast<int32_t>(accumulated);
  const unsigned button = clicks > 0 ? positive_button : negative_button;
  for (int64_t i = 0; i < (clicks < 0 ? -clicks : clicks); ++i) {
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  }
}

void X11Input::key_event(KeySym sym, bool up) {
  int keycode = keycode_of(sym);
  if (keycode == 0) {
    // A key the layout lacks (a media key, say) is lent a spare keycode.
    for (auto& s : spares_) {
      if (s.sym == sym) keycode = s.keycode;
    }
    if (keycode == 0 && !up) keycode = bind_spare(sym);
    if (keycode == 0) return;
    for (auto& s : spares_) {
      if (s.keycode == keycode) s.pressed = !up;
    }
  }
  XTestFakeKeyEvent(dpy_, static_cast<unsigned>(keycode), !up, CurrentTime);
}

void X11Input::keyboard(const KeyboardInput& k) {
  const bool up = (k.flags & KeyFlag::KeyUp) != 0;
  if (k.flags & KeyFlag::Unicode) return unicode(k.scan, up);
  const KeySym sym = keysym_of_vk(k.vk);
  if (sym != NoSymbol) key_event(sym, up);
}

void X11Input::set_spare_pressed(int keycode, bool pressed) {
  for (auto& s : spares_) {
    if (s.keycode == keycode) s.pressed = pressed;
  }
}

// A key of the layout that types the character in the current modifier state; 0 when the
// character has to be lent a spare keycode.
int X11Input::layout_keycode_for_char(KeySym sym) {
  if (!char_state_) {
    Window root_return, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy_, root_, &root_return, &child, &rx, &ry, &wx, &wy, &mask);
    char_state_ = mask;
  }
  const unsigned state = *char_state_;
  // Caps Lock, AltGr and a second layout group change what a key types.
  if (state & (LockMask | Mod5Mask | (3u << 13))) return 0;
  const int level = (state & ShiftMask) ? 1 : 0;
  for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
    if (!is_spare(kc) && keymap_at(kc, level) == sym) return kc;
  }
  return 0;
}

void X11Input::unicode(uint16_t unit, bool up) {
  uint32_t cp = unit;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (!up) high_surrogate_ = unit;
    return;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high_surrogate_ == 0) return;
    cp = 0x10000 + ((uint32_t{high_surrogate_} - 0xD800) << 10) + (unit - 0xDC00);
    if (up) high_surrogate_ = 0;
  }
  // X11 has no character events: a tab and a line feed were typed by their key records,
  // a carriage return is the Return key, and other control characters type nothing.
  if (cp == '\r') return key_event(XK_Return, up);
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return;
  if (up) {
    auto it = std::ranges::find_if(held_chars_, [&](const HeldChar& h) { return h.cp == cp; });
    if (it == held_chars_.end()) return;
    const int keycode = it->keycode;
    held_chars_.erase(it);
    XTestFakeKeyEvent(dpy_, static_cast<unsigned>(keycode), False, CurrentTime);
    set_spare_pressed(keycode, false);
    return;
  }
  const KeySym sym = keysym_of_char(cp);
  int keycode = layout_keycode_for_char(sym);
  if (keycode == 0) keycode = bind_spare(sym);
  if (keycode == 0) return;
  set_spare_pressed(keycode, true);
  held_chars_.push_back({cp, keycode});
  XTestFakeKeyEvent(dpy_, static_cast<unsigned>(keycode), True, CurrentTime);
}

uint32_t X11Input::send_input(std::span<const InputRecord> records, int record_size, WheelCarry* carry,
                              const InputStop& stop) {
  std::lock_guard lock(lock_);
  if (record_size != kInputRecordSize || !connect()) return 0;
  const bool has_keys =
      std::ranges::any_of(records, [](const InputRecord& r) { return r.type == InputType::Keyboard; });
  if (has_keys) {
    refresh_keymap();
    restore_bindings(false);
  }
  std::optional<Layout> lay;
  char_state_.reset();
  size_t sent = 0;
  for (; sent < records.size(); ++sent) {
    const InputRecord& record = records[sent];
    // A character the layout lacks may wait for a keycode to lend, so a long text is asked
    // between its keystrokes whether it is still wanted.
    if (broken() || (stop && starts_keystroke(record) && stop())) break;
    if (record.type == InputType::Mouse) {
      mouse(record.mi, lay, carry);
    } else {
      keyboard(record.ki);
    }
  }
  // A loss this call met was met on this thread, which may still flush.
  XFlush(dpy_);
  return broken() ? 0 : static_cast<uint32_t>(sent);
}

int32_t X11Input::system_metric(int index) {
  std::lock_guard lock(lock_);
  if (!connect()) return 0;
  const auto lay = layout();
  if (!lay) return 0;
  switch (index) {
    case Metric::CxScreen: return lay->pw;
    case Metric::CyScreen: return lay->ph;
    case Metric::XVirtualScreen: return -lay->ox;
    case Metric::YVirtualScreen: return -lay->oy;
    case Metric::CxVirtualScreen: return lay->rw;
    case Metric::CyVirtualScreen: return lay->rh;
    default: return 0;
  }
}

std::optional<Point> X11Input::cursor_pos() {
  std::lock_guard lock(lock_);
  if (!connect()) return std::nullopt;
  const auto lay = layout();
  if (!lay) return std::nullopt;
  Window root_return, child;
  int root_x, root_y, win_x, win_y;
  unsigned mask;
  if (!XQueryPointer(dpy_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask) ||
      broken()) {
    return std::nullopt;
  }
  return Point{root_x - lay->ox, root_y - lay->oy};
}

int16_t X11Input::vk_key_scan(char16_t c) {
  std::lock_guard lock(lock_);
  if (!connect()) return -1;
  refresh_keymap();
  const KeySym sym = keysym_of_char(c);
  // Levels 1 and 2 of the first group need nothing or Shift; levels 3 and 4 (AltGr) count
  // as Ctrl+Alt, as Windows reports them.
  static constexpr struct {
    int index;
    int16_t state;
  } kLevels[] = {{0, 0}, {1, 0x100}, {4, 0x600}, {5, 0x700}};
  for (const auto& level : kLevels) {
    for (int kc = min_keycode_; kc <= max_keycode_; ++kc) {
      if (is_spare(kc) || keymap_at(kc, level.index) != sym) continue;
      if (const uint16_t vk = vk_of_keysym(keymap_at(kc, 0))) return static_cast<int16_t>(level.state | vk);
    }
  }
  return -1;
}

uint16_t X11Input::scan_code_of(uint16_t vk) {
  std::lock_guard lock(lock_);
  if (!connect()) return 0;
  refresh_keymap();
  const KeySym sym = keysym_of_vk(vk);
  if (sym == NoSymbol) return 0;
  const int keycode = keycode_of(sym);
  return keycode == 0 ? uint16_t{0} : scan_code_of_linux_key(keycode - 8);
}

}  // namespace

std::unique_ptr<InputSystem> open_x11_input(std::string display_name) {
  return std::make_unique<X11Input>(std::move(display_name));
}

namespace {
X11Input& desktop_backend() {
  // Never destroyed: connection threads may still inject while the process exits.
  static X11Input* const system = [] {
    auto* made = new X11Input("");
    std::atexit([] { desktop_backend().restore_at_exit(); });
    return made;
  }();
  return *system;
}
}  // namespace

InputSystem& desktop_input() {
  return desktop_backend();
}

}  // namespace lf
