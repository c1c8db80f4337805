/*
 * Serves reads from a fixed input buffer in order, keeping its position. Writes are appended to a
 * growing record and always succeed. flush only counts its calls.
 */
#pragma once
// An in-memory ByteStream: reads from a fixed buffer, records what is written.

#include <vector>

#include "protocol/byte_stream.h"

namespace lf {

class MemoryStream final : public ByteStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> input) : input_(std::move(input)) {}

  Result<size_t> read_some(std::span<uint8_t> out) override {
    // At the end of the input every read returns 0 bytes.
    const size_t n = std::min(out.size(), input_.size() - pos_);
    std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  Result<size_t> write_some(std::span<const uint8_t> data) override {
    written_.insert(written_.end(), data.begin(), data.end());
    return data.size();
  }
  Result<void> flush() override {
    ++flushes_;
    return {};
  }

  // How many input bytes have been consumed, for checking how far a reader went.
  size_t read_position() const { return pos_; }
  const std::vector<uint8_t>& written() const { return written_; }
  int flushes() const { return flushes_; }

 private:
  std::vector<uint8_t> input_;
  size_t pos_ = 0;
  std::vector<uint8_t> written_;
  int flushes_ = 0;
};

}  // namespace lf
