#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lf {
namespace {

TEST(Utf8, RejectsEveryIllFormedShape) {
  EXPECT_TRUE(valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"));
  // Lone lead, truncated, overlong (two forms), surrogate, beyond U+10FFFF, lone continuation,
  // and the lead bytes 0xF5-0xFF that never start a sequence.
  for (const char* bad : {"\xc3", "\xe2\x82", "\xe0\x80\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\x80", "\xf5\x80\x80\x80", "\xff"})
    EXPECT_FALSE(valid_utf8(bad)) << testing::PrintToString(bad);
}

TEST(Utf8, DecodesAndReplacesMaximalPrefixes) {
  const std::string text = "a\xc3\xa9\xf0\x9f\x98\x80";
  size_t i = 0;
  EXPECT_EQ(next_code_point(text, i), 'a');
  EXPECT_EQ(next_code_point(text, i), 0xE9u);
  EXPECT_EQ(next_code_point(text, i), 0x1F600u);
  EXPECT_EQ(i, text.size());

  // One U+FFFD per maximal ill-formed prefix: "\xe2\x82" is one, "\xe0" then "\x80" are two.
  EXPECT_EQ(utf8_lossy_text("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(utf8_lossy_text("\xe2\x82z"), "\xef\xbf\xbdz");
  EXPECT_EQ(utf8_lossy_text("\xe0\x80z"), "\xef\xbf\xbd\xef\xbf\xbdz");
  EXPECT_EQ(utf16_length("a\xc3\xa9\xf0\x9f\x98\x80"), 4u);
}

}  // namespace
}  // namespace lf
