/*
 * Checks the byte layout of two protocol messages. The hello reply is built from a 16-byte id, a
 * length-prefixed name and one trailing byte. The stream request is parsed from at least eight
 * bytes into a seven-field struct.
 */
#include <gtest/gtest.h>

#include "protocol/hello_reply.h"
#include "protocol/stream_request.h"

namespace lf {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(HelloReply, NameCutOnACharacterBoundary) {
  const std::array<uint8_t, 16> id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Bytes expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 2, 'P', 'C', 1};
  EXPECT_EQ(build_hello_reply(id, "PC", 1), expected);

  const std::string euro = "\xE2\x82\xAC";  // three bytes, the last at 255
  struct Case {
    std::string name;
    size_t n;
  };
  // 300 'x' bytes are cut to 255. 253 'x' plus the three-byte euro would need 256 bytes, so the
  // whole euro is dropped and 253 remain. 252 plus the euro fills exactly 255 and is kept. The
  // empty name gives a zero length.
  for (const Case& c : {Case{std::string(300, 'x'), 255}, Case{std::string(253, 'x') + euro, 253},
                        Case{std::string(252, 'x') + euro, 255}, Case{"", 0}}) {
    const Bytes reply = build_hello_reply(id, c.name, 1);
    // 16 id bytes, one length byte, n name bytes and the trailing byte.
    ASSERT_EQ(reply.size(), 18 + c.n);
    EXPECT_EQ(reply[16], c.n);
    EXPECT_EQ(std::string(reply.begin() + 17, reply.end() - 1), c.name.substr(0, c.n));
    EXPECT_EQ(reply.back(), 1);
  }
}

TEST(StreamRequest, FieldsAndTheOptionalMonitorByte) {
  // The fields are little-endian. 00 05 is 1280 and D0 02 is 720, then the byte 30, then 88 13 for
  // 5000. Byte 4 appears after 5000 in the struct, so wire order and field order differ. Bits 0
  // and 1 of byte 7 set the two flags.
  const Bytes eight = {0x00, 0x05, 0xD0, 0x02, 30, 0x88, 0x13, 0x03};
  const auto req = parse_stream_request(eight);
  ASSERT_TRUE(req);
  EXPECT_EQ(*req, (StreamRequest{1280, 720, 5000, 30, 0, true, true}));

  Bytes nine = eight;
  nine[7] = 0xFE;  // sound only; unknown bits ignored
  nine.push_back(2);
  nine.push_back(99);  // beyond the ninth byte: ignored
  EXPECT_EQ(parse_stream_request(nine), (StreamRequest{1280, 720, 5000, 30, 2, false, true}));

  // Seven bytes is one short of the minimum, so parsing fails.
  EXPECT_EQ(parse_stream_request(Bytes(7, 0)), std::nullopt);
}

}  // namespace
}  // namespace lf
