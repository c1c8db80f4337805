/*
 * Turns the single-step read_some and write_some calls into whole-buffer reads and writes, looping
 * over partial transfers and retrying Interrupted errors. A zero-byte step ends the loop with
 * UnexpectedEof or WriteZero; without that check the loop would spin forever.
 */
#include "protocol/byte_stream.h"

namespace lf {

Result<void> read_exact(ByteStream& stream, std::span<uint8_t> out) {
  while (!out.empty()) {
    auto n = stream.read_some(out);
    if (!n) {
      if (n.error().kind == ErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return fail(ErrorKind::UnexpectedEof, "failed to fill whole buffer");
    out = out.subspan(*n);
  }
  return {};
}

Result<void> write_all(ByteStream& stream, std::span<const uint8_t> data) {
  while (!data.empty()) {
    auto n = stream.write_some(data);
    if (!n) {
      if (n.error().kind == ErrorKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return fail(ErrorKind::WriteZero, "failed to write whole buffer");
    data = data.subspan(*n);
  }
  return {};
}

}  // namespace lf
