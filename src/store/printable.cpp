#include "store/printable.h"

#include <cstdint>

#include "base/utf8.h"

namespace lf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_byte_escape(std::string& out, uint32_t value) {
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// Four digits: every character escaped this way lies below U+10000.
void append_code_point_escape(std::string& out, uint32_t cp) {
  out += "\\u{";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  out += '}';
}

bool control(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Characters that break a line, reorder the text around them or draw nothing: with them a
// name could start a line, hide a part of itself or pass for another name.
bool invisible_or_reordering(uint32_t cp) {
  return cp == 0x061C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

}  // namespace

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t cp = next_code_point(text, i);
    if (cp == kInvalidCodePoint) {
      for (size_t k = start; k < i; ++k) append_byte_escape(out, static_cast<uint8_t>(text[k]));
    } else if (control(cp)) {
      append_byte_escape(out, cp);
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (invisible_or_reordering(cp)) {
      append_code_point_escape(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace lf
