/*
 * Decodes UTF-8 one code point at a time, with a per-lead table that narrows the range of the
 * first continuation byte so that overlong forms, surrogates and values above U+10FFFF are
 * rejected. The validity check, the lossy copy and the UTF-16 count are all built on that single
 * step.
 */
#include "base/utf8.h"

namespace lf {

namespace {

struct Lead {
  size_t need = 0;  // continuation bytes; 0 for a byte that cannot start a sequence
  uint32_t bits = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
};

// Bytes 0x80 to 0xC1 and 0xF5 upward get need 0 and so never start a sequence.
Lead lead_of(uint8_t c) {
  if (c >= 0xC2 && c <= 0xDF) return {1, c & 0x1Fu};
  if (c >= 0xE0 && c <= 0xEF) {
    if (c == 0xE0) return {2, c & 0x0Fu, 0xA0, 0xBF};  // overlong below
    if (c == 0xED) return {2, c & 0x0Fu, 0x80, 0x9F};  // surrogates above
    return {2, c & 0x0Fu};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (c == 0xF0) return {3, c & 0x07u, 0x90, 0xBF};  // overlong below
    if (c == 0xF4) return {3, c & 0x07u, 0x80, 0x8F};  // beyond U+10FFFF
    return {3, c & 0x07u};
  }
  return {};
}

}  // namespace

uint32_t next_code_point(std::string_view text, size_t& i) {
  // Requires i < text.size(). On failure i stops at the first byte that did not fit, so the lossy
  // copy resumes there: E2 82 41 gives one U+FFFD for E2 82, then 'A'.
  const auto c = static_cast<uint8_t>(text[i++]);
  if (c < 0x80) return c;
  Lead lead = lead_of(c);
  if (lead.need == 0) return kInvalidCodePoint;
  uint32_t cp = lead.bits;
  for (size_t k = 0; k < lead.need; ++k) {
    if (i >= text.size()) return kInvalidCodePoint;
    const auto d = static_cast<uint8_t>(text[i]);
    if (d < lead.lo || d > lead.hi) return kInvalidCodePoint;
    lead.lo = 0x80;
    lead.hi = 0xBF;
    cp = (cp << 6) | (d & 0x3Fu);
    ++i;
  }
  return cp;
}

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();)
    if (next_code_point(text, i) == kInvalidCodePoint) return false;
  return true;
}

std::string utf8_lossy_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    if (next_code_point(text, i) == kInvalidCodePoint)
      out.append("\xEF\xBF\xBD");
    else
      out.append(text.substr(start, i - start));
  }
  return out;
}

// Counts lead bytes and assumes well-formed text: "€" (three bytes) is 1 unit, any four-byte
// character 2.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace lf
