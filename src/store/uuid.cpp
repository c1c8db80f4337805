/*
 * Converts UUIDs between 16 bytes and text and makes random version-4 ones; parse_uuid tells the
 * forms apart by length, strips a brace or URN wrapper and passes the bare digits to parse_digits.
 */
#include "store/uuid.h"

#include <cstdio>
#include <cstdlib>

#include "platform/random.h"

namespace lf {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_digits(std::string_view text, bool hyphens) {
  Uuid out{};
  size_t pos = 0;
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12 groups.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (pos + 2 > text.size()) return std::nullopt;
    const int hi = hex_value(text[pos]), lo = hex_value(text[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  // Any characters left after the sixteenth byte refuse the whole text.
  if (pos != text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::string format_uuid(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[id[i] >> 4]);
    out.push_back(kDigits[id[i] & 0x0F]);
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    return parse_digits(text.substr(1, 36), true);
  // 45 is the 9-character urn:uuid: prefix plus the 36-character hyphenated form; the prefix is
  // compared with its letters lowered, so URN:UUID: is accepted too.
  if (text.size() == 45) {
    const std::string_view prefix = text.substr(0, 9);
    bool urn = true;
    for (size_t i = 0; i < 9; ++i) {
      const char c = prefix[i];
      const char want = "urn:uuid:"[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != want) urn = false;
    }
    if (urn) return parse_digits(text.substr(9), true);
  }
  return std::nullopt;
}

Uuid new_uuid_v4() {
  Uuid id{};
  if (auto r = platform::system_random(id); !r) {
    std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", r.error().text.c_str());
    std::abort();
  }
  // Sets the version nibble to 4 and the variant bits to 10: a drawn 0xA7 in byte 6 becomes 0x47,
  // and 0xE3 in byte 8 becomes 0xA3.
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace lf
