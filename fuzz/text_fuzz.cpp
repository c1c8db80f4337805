// The UTF-8 decoder: code points, the validity check, the lossy decoder and what is built on them (UTF-16
// lengths, prefixes cut at character boundaries, lower-casing, name trimming), against a plain
// decoder written from the definition of well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "files/paths.h"
#include "platform/unicode_case.h"
#include "protocol/wire.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// The code points of well-formed UTF-8, or none.
std::optional<std::vector<char32_t>> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    char32_t cp = 0, least = 0;
    if (lead < 0x80) {
      n = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      n = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4, cp = lead & 0x07, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (s.size() - i < n) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<uint8_t>(s[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += n;
  }
  return out;
}

bool is_boundary(std::string_view s, size_t at) {
  return at == s.size() || (static_cast<uint8_t>(s[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto points = decode(raw);
  const bool valid = lf::valid_utf8(raw);
  if (valid != points.has_value()) fail("validity differs from the definition");
  if (lf::is_valid_utf8({data, size}) != valid) fail("the protocol's check differs");

  // Character by character: the code points of valid text, and of any text what the lossy
  // decoder keeps, with one invalid mark where it puts U+FFFD.
  std::vector<char32_t> stepped;
  for (size_t i = 0; i < raw.size();) {
    const size_t before = i;
    const uint32_t c = lf::next_code_point(raw, i);
    if (i <= before || i > raw.size()) fail("the decoder did not step forward");
    stepped.push_back(c == lf::kInvalidCodePoint ? char32_t{0xFFFD} : static_cast<char32_t>(c));
  }
  if (points && stepped != *points) fail("the decoder's code points differ from the definition");

  const std::string lossy = lf::utf8_lossy_text(raw);
  const auto lossy_points = decode(lossy);
  if (!lossy_points) fail("the lossy decoder's output is not UTF-8");
  if (*lossy_points != stepped) fail("the lossy decoder and the decoder disagree");
  if (valid && lossy != raw) fail("the lossy decoder changed valid text");
  if (lf::utf8_lossy({data, size}) != lossy) fail("the protocol's lossy decoder differs");

  size_t units = 0;
  for (char32_t c : *lossy_points) units += c > 0xFFFF ? 2 : 1;
  if (lf::utf16_length(lossy) != units) fail("wrong UTF-16 length");

  const size_t limit = size == 0 ? 0 : data[0] % (lossy.size() + 2);
  const std::string_view prefix = lf::utf8_prefix(lossy, limit);
  if (lossy.size() <= limit ? prefix.size() != lossy.size() : prefix.size() > limit) fail("prefix length");
  if (prefix.data() != lossy.data()) fail("prefix does not start the text");
  if (!is_boundary(lossy, prefix.size())) fail("prefix cuts a character");
  // The longest such prefix: the next character would not have fitted.
  if (prefix.size() < lossy.size() && prefix.size() + 1 <= limit) {
    size_t next = prefix.size() + 1;
    while (!is_boundary(lossy, next)) ++next;
    if (next <= limit) fail("prefix shorter than it needs to be");
  }

  if (!decode(lf::platform::unicode_lower(lossy))) fail("lower-casing made invalid UTF-8");
  (void)lf::platform::unicode_lower(raw);

  const std::string_view trimmed = lf::trim_name(lossy);
  if (!decode(trimmed)) fail("trimming cut a character");
  (void)lf::trim_name(raw);
  (void)lf::valid_file_name(raw);
  (void)lf::valid_file_name(lossy);
  return 0;
}
