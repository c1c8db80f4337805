#include "base/utf8.h"

#include "protocol/wire.h"

namespace lf {

namespace {
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  return valid_utf8(as_text(bytes));
}

std::string utf8_lossy(std::span<const uint8_t> bytes) {
  return utf8_lossy_text(as_text(bytes));
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  // Step back over continuation bytes so no character straddles the limit.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace lf
