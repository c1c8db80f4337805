/*
 * Tests read_frame and write_frame on memory streams, plus the layout of error_payload. A frame is
 * a two-byte little-endian length that counts the kind byte and the payload, then the kind, then
 * the payload, with at most 4096 counted bytes.
 */
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include "support/memory_stream.h"

namespace lf {
namespace {

// Length 0 leaves no room for a kind, and 0x1001 exceeds 4096; both are refused after only the two
// length bytes are read.
TEST(FrameCodec, RejectsBadLengthsBeforeReadingMore) {
  for (std::vector<uint8_t> bytes :
       {std::vector<uint8_t>{0x00, 0x00, 0x05}, std::vector<uint8_t>{0x01, 0x10, 0x05}}) {
    MemoryStream s(bytes);
    auto r = read_frame(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, "frame length");
    EXPECT_EQ(s.read_position(), 2u);
  }
}

TEST(FrameCodec, ReadsEmptyAndLargestPayloads) {
  MemoryStream empty(std::vector<uint8_t>{0x01, 0x00, 0x7F});
  auto a = read_frame(empty);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, 0x7F);
  EXPECT_TRUE(a->payload.empty());

  // Length 0x1000 is 4096: the kind byte plus the largest payload of 4095 bytes.
  std::vector<uint8_t> big{0x00, 0x10, 0x28};
  big.resize(big.size() + 4095, 0xAB);
  MemoryStream largest(big);
  auto b = read_frame(largest);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->payload.size(), 4095u);
}

TEST(FrameCodec, StreamEndingInsideFrameFails) {
  // Length 5 with no bytes after it, and length 5 with only the kind and two payload bytes.
  for (std::vector<uint8_t> bytes :
       {std::vector<uint8_t>{0x05, 0x00}, std::vector<uint8_t>{0x05, 0x00, 0x20, 1, 2}}) {
    MemoryStream s(bytes);
    auto r = read_frame(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEof);
  }
}

TEST(FrameCodec, WritesOneBufferAndRefusesOversize) {
  MemoryStream s;
  std::vector<uint8_t> payload(4095, 1);
  // 4098 bytes are 2 of length, 1 of kind and 4095 of payload, sent with a single flush.
  ASSERT_TRUE(write_frame(s, 40, payload));
  EXPECT_EQ(s.written().size(), 4098u);
  EXPECT_EQ(s.written()[0], 0x00);
  EXPECT_EQ(s.written()[1], 0x10);
  EXPECT_EQ(s.written()[2], 40);
  EXPECT_EQ(s.flushes(), 1);

  MemoryStream t;
  payload.push_back(1);
  // A 4096-byte payload would need length 4097, so nothing is written.
  auto r = write_frame(t, 40, payload);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "frame too long");
  EXPECT_TRUE(t.written().empty());
}

TEST(FrameCodec, ErrorPayloadLayout) {
  auto p = error_payload(ErrorCode::NotAuthenticated, "hello first");
  ASSERT_EQ(p.size(), 13u);
  // Byte 0 holds the code's value, byte 1 the message length 11, and the message follows.
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 11);
  EXPECT_EQ(std::string(p.begin() + 2, p.end()), "hello first");
}

}  // namespace
}  // namespace lf
