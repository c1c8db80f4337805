#include "platform/send_input.h"

#include <cstdio>

namespace lf {

std::ostream& operator<<(std::ostream& out, const InputRecord& r) {
  char text[160];
  if (r.type == InputType::Mouse) {
    std::snprintf(text, sizeof text, "mouse{dx %d dy %d data %d flags 0x%04x time %u extra %llu}", r.mi.dx,
                  r.mi.dy, static_cast<int32_t>(r.mi.mouse_data), r.mi.flags, r.mi.time,
                  static_cast<unsigned long long>(r.mi.extra_info));
  } else {
    std::snprintf(text, sizeof text, "key{vk 0x%02x scan 0x%04x flags 0x%x time %u extra %llu}", r.ki.vk,
                  r.ki.scan, r.ki.flags, r.ki.time, static_cast<unsigned long long>(r.ki.extra_info));
  }
  return out << text;
}

bool starts_keystroke(const InputRecord& r) {
  if (r.type != InputType::Keyboard || (r.ki.flags & KeyFlag::KeyUp)) return false;
  const bool low_surrogate = (r.ki.flags & KeyFlag::Unicode) && r.ki.scan >= 0xDC00 && r.ki.scan <= 0xDFFF;
  return !low_surrogate;
}

}  // namespace lf
