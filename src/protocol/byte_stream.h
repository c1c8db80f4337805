#pragma once
// A blocking byte stream: the TLS connection in the server, an in-memory pipe in tests.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace lf {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte; 0 means an orderly end of stream.
  virtual Result<size_t> read_some(std::span<uint8_t> out) = 0;
  // Writes at least one byte unless it fails; 0 means the stream accepts nothing more.
  virtual Result<size_t> write_some(std::span<const uint8_t> data) = 0;
  virtual Result<void> flush() = 0;
};

// Fills `out` completely or fails (UnexpectedEof on an early end of stream).
Result<void> read_exact(ByteStream& stream, std::span<uint8_t> out);
// Writes all of `data`, continuing partial writes ("failed to write whole buffer" on 0).
Result<void> write_all(ByteStream& stream, std::span<const uint8_t> data);

}  // namespace lf
