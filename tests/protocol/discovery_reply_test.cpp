#include "protocol/discovery_reply.h"

#include <gtest/gtest.h>

#include "store/uuid.h"

namespace lf {
namespace {

TEST(DiscoveryReply, Layout) {
  Config c;
  c.server_id = "00112233-4455-6677-8899-AABBCCDDEEFF";
  c.port = 0x1234;
  c.device_name = "PC";
  const auto r = build_discovery_reply(c);
  const std::vector<uint8_t> want = {'R',  'P',  'D',  '1',  2,    0x00, 0x11, 0x22, 0x33,
                                     0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                     0xDD, 0xEE, 0xFF, 0x34, 0x12, 1,    2,    'P',  'C'};
  EXPECT_EQ(r, want);
}

TEST(DiscoveryReply, BadServerIdAndLongNames) {
  Config c;
  c.server_id = "not a uuid";
  c.device_name = std::string(300, 'x');
  auto r = build_discovery_reply(c);
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 5, r.begin() + 21), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(r[24], 255);
  EXPECT_EQ(r.size(), 25u + 255u);

  c.device_name = std::string(254, 'x') + "\xc3\xb1";
  r = build_discovery_reply(c);
  EXPECT_EQ(r[24], 254);
  EXPECT_EQ(r.size(), 25u + 254u);
}

TEST(Uuid, ParsesEveryAcceptedForm) {
  const Uuid want = {0x6f, 0x1c, 0x2a, 0x9e, 0x3b, 0x4d, 0x4e, 0x5f,
                     0x8a, 0x7b, 0x1c, 0x2d, 0x3e, 0x4f, 0x5a, 0x6b};
  for (const char* text :
       {"6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", "6F1C2A9E3B4D4E5F8A7B1C2D3E4F5A6B",
        "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b}", "urn:uuid:6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"}) {
    auto id = parse_uuid(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(*id, want) << text;
  }
  for (const char* text : {"", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6", "6f1c2a9e3b4d-4e5f-8a7b-1c2d3e4f5a6b0",
                           "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g", "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"})
    EXPECT_FALSE(parse_uuid(text)) << text;
  EXPECT_EQ(format_uuid(want), "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
}

}  // namespace
}  // namespace lf
