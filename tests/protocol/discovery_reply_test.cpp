/*
 * Tests the byte layout of the discovery reply built from a 16-byte id, a port and a name.
 */
#include "protocol/discovery_reply.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace lf {
namespace {

constexpr std::array<uint8_t, 16> kId = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

TEST(DiscoveryReply, Layout) {
  // Port 0x1234 goes out low byte first as 0x34 0x12, and the name follows its length byte of 2.
  const auto r = build_discovery_reply(kId, 0x1234, "PC");
  const std::vector<uint8_t> want = {'R',  'P',  'D',  '1',  2,    0x00, 0x11, 0x22, 0x33,
                                     0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                     0xDD, 0xEE, 0xFF, 0x34, 0x12, 1,    2,    'P',  'C'};
  EXPECT_EQ(r, want);
}

TEST(DiscoveryReply, LongNamesAreCutOnACharacterBoundary) {
  auto r = build_discovery_reply(kId, 47800, std::string(300, 'x'));
  // Byte 24 is the name length, so a name is capped at 255 bytes.
  EXPECT_EQ(r[24], 255);
  EXPECT_EQ(r.size(), 25u + 255u);

  // 256 bytes whose last two form one character: cutting at 255 would split it, so the whole
  // character goes and 254 remain.
  r = build_discovery_reply(kId, 47800, std::string(254, 'x') + "\xc3\xb1");
  EXPECT_EQ(r[24], 254);
  EXPECT_EQ(r.size(), 25u + 254u);
}

}  // namespace
}  // namespace lf
