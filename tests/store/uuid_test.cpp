/*
 * Tests parse_uuid on four accepted spellings and five rejected ones, the lowercase hyphenated
 * output of format_uuid, and server_id_bytes, which gives the all-zero Uuid instead of failing.
 */
#include "store/uuid.h"

#include <gtest/gtest.h>

namespace lf {
namespace {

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
  // The rejected inputs are: empty, one digit short, a misplaced hyphen with an extra digit, a
  // non-hex digit, and an opening brace without its closing one.
  for (const char* text : {"", "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6", "6f1c2a9e3b4d-4e5f-8a7b-1c2d3e4f5a6b0",
                           "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6g", "{6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"})
    EXPECT_FALSE(parse_uuid(text)) << text;
  EXPECT_EQ(format_uuid(want), "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
  EXPECT_EQ(server_id_bytes("6F1C2A9E3B4D4E5F8A7B1C2D3E4F5A6B"), want);
  EXPECT_EQ(server_id_bytes("not a uuid"), Uuid{});  // replies then carry 16 zero bytes
}

}  // namespace
}  // namespace lf
