/*
 * Parses UUID text into 16 bytes and formats bytes back as hyphenated lower-case text. parse_uuid
 * strips a URN prefix or braces, then hands 36- or 32-character text to parse_digits.
 */
#include "protocol/uuid.h"

namespace lf {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<IdBytes> parse_digits(std::string_view text, bool hyphenated) {
  IdBytes out{};
  size_t digit = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Hyphens must sit exactly at indexes 8, 13, 18 and 23, which are the 8-4-4-4-12 breaks.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0 || digit >= 32) return std::nullopt;
    // Even-numbered digits fill the high nibble and odd-numbered ones the low nibble: "a3" gives
    // 0xA3.
    out[digit / 2] = static_cast<uint8_t>(out[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  if (digit != 32) return std::nullopt;
  return out;
}
}  // namespace

std::optional<IdBytes> parse_uuid(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  // 45 is the length of "urn:uuid:" plus 36, so only the hyphenated form is accepted after the
  // prefix.
  if (text.size() == 45 && text.substr(0, urn.size()) == urn) text.remove_prefix(urn.size());
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 36) return parse_digits(text, true);
  if (text.size() == 32) return parse_digits(text, false);
  return std::nullopt;
}

IdBytes server_id_bytes(std::string_view text) {
  return parse_uuid(text).value_or(IdBytes{});
}

std::string uuid_text(std::span<const uint8_t, 16> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens placed before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace lf
