/*
 * Serialises protocol fields by hand. WireReader walks a borrowed byte span with a cursor and
 * returns nullopt when too few bytes remain. WireWriter appends fields to an owned vector in
 * little-endian order, and take() hands that vector out.
 */
#pragma once
// Little-endian packing by hand, with a bounds check on every read.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lf {

class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  // pos_ never passes data_.size(), since every read checks remaining() before advancing, and a
  // failed read leaves the position unchanged.
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }

  std::optional<uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return data_[pos_++];
  }
  std::optional<uint16_t> u16() { return le<uint16_t>(); }
  std::optional<uint32_t> u32() { return le<uint32_t>(); }
  std::optional<uint64_t> u64() { return le<uint64_t>(); }
  std::optional<int16_t> i16() {
    auto v = u16();
    if (!v) return std::nullopt;
    return static_cast<int16_t>(*v);
  }
  // The returned span borrows the reader's data and is valid only while the caller's buffer lives.
  std::optional<std::span<const uint8_t>> bytes(size_t n) {
    if (remaining() < n) return std::nullopt;
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

 private:
  template <typename T>
  std::optional<T> le() {
    if (remaining() < sizeof(T)) return std::nullopt;
    T v = 0;
    // Byte i goes to bits 8*i, so {0x34, 0x12} reads as 0x1234. Casting to T before the shift
    // keeps a 56-bit shift for u64 in a 64-bit type.
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i));
    pos_ += sizeof(T);
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

class WireWriter {
 public:
  WireWriter() = default;
  explicit WireWriter(size_t reserve) { buf_.reserve(reserve); }

  WireWriter& u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
  }
  WireWriter& u16(uint16_t v) { return le(v); }
  WireWriter& u32(uint32_t v) { return le(v); }
  WireWriter& u64(uint64_t v) { return le(v); }
  // The value is written as its two's-complement bit pattern; the reader's i16() casts it back.
  WireWriter& i16(int16_t v) { return le(static_cast<uint16_t>(v)); }
  WireWriter& bytes(std::span<const uint8_t> b) {
    buf_.insert(buf_.end(), b.begin(), b.end());
    return *this;
  }
  // Writes raw bytes with no length prefix; callers write the length themselves.
  WireWriter& text(std::string_view s) {
    buf_.insert(buf_.end(), s.begin(), s.end());
    return *this;
  }

  std::vector<uint8_t>& buffer() { return buf_; }
  // Moves the buffer out and leaves the writer's vector moved-from.
  std::vector<uint8_t> take() { return std::move(buf_); }

 private:
  template <typename T>
  WireWriter& le(T v) {
    for (size_t i = 0; i < sizeof(T); ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }

  std::vector<uint8_t> buf_;
};

// The longest prefix of `text` of at most `max_bytes` that ends on a UTF-8 character boundary.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);
bool is_valid_utf8(std::span<const uint8_t> bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace lf
