/*
 * Tests three parts of the store's logging. printable_text turns arbitrary bytes into one
 * displayable line. LogBudget is a token bucket, read through an injected clock, that allows a
 * burst and then a steady rate of lines, and counts the lines it refused. log_stranger_line
 * applies such a budget to lines from unpaired connections and writes a summary line once lines
 * get through again. The budget tests move a clock by hand, so their counts are exact. The
 * stranger-line test uses real time and so checks a range.
 */
#include "store/printable.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/log.h"
#include "support/language.h"

namespace lf {
namespace {

TEST(PrintableText, EscapesControlsAndBrokenBytesKeepsTheRest) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain and non-ASCII text", "Año 📱 «x» \xEF\xBF\xBD", "Año 📱 «x» \xEF\xBF\xBD"},
      {"line breaks", "A\nB\r\nC", "A\\x0AB\\x0D\\x0AC"},
      {"terminal escapes", "\x1B[2J\x1B]0;t\x07", "\\x1B[2J\\x1B]0;t\\x07"},
      {"NUL, tab and DEL", std::string("a\0b\tc\x7F", 6), "a\\x00b\\x09c\\x7F"},
      {"C1 characters",
       "\xC2\x9B"
       "31m\xC2\x85",
       "\\x9B31m\\x85"},
      {"bytes that are not UTF-8", "\xFF\xC0\x8A\xED\xA0\x80", "\\xFF\\xC0\\x8A\\xED\\xA0\\x80"},
      {"a sequence cut short at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
      {"a backslash cannot forge an escape", "a\\x0Ab\\", "a\\\\x0Ab\\\\"},
      {"line and paragraph separators", "A\u2028B\u2029C", "A\\u{2028}B\\u{2029}C"},
      {"a right-to-left override", "\u202Eexe.gpj", "\\u{202E}exe.gpj"},
      {"the other bidirectional controls",
       "\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C",
       "\\u{202A}\\u{202B}\\u{202C}\\u{202D}\\u{2066}\\u{2067}\\u{2068}\\u{2069}\\u{200E}\\u{200F}\\u{061C}"},
      {"characters that draw nothing", "P\u200Bi\u200Cx\u200De\u2060l\u2064\u180E\uFEFF",
       "P\\u{200B}i\\u{200C}x\\u{200D}e\\u{2060}l\\u{2064}\\u{180E}\\u{FEFF}"},
      {"neighbours of those stay", "\u200A\u2027\u202F\u205F\u2070\uFEFC",
       "\u200A\u2027\u202F\u205F\u2070\uFEFC"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.name;
}

TEST(LogBudget, AllowsTheBurstThenTheRateAndCountsWhatItRefused) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  // The budget refills at 2 lines a second and holds at most 3. The clock returns `now` by
  // reference, so moving `now` is the only way time passes.
  LogBudget budget(2.0, 3.0, [&] { return now; });
  uint64_t unshown = 99;
  std::string taken;
  // The bucket starts full, so three lines pass and two are refused. `unshown` starts at 99 to
  // show that take writes it on every call; here it ends at 0.
  for (int i = 0; i < 5; ++i) taken += budget.take(unshown) ? 'y' : 'n';
  EXPECT_EQ(taken, "yyynn");
  EXPECT_EQ(unshown, 0u);
  now += 500ms;  // one line's worth, but the line after refusals brings its count
  // The next line must carry the count of two refusals as well, which needs two tokens, so it is
  // refused and the count becomes 3.
  EXPECT_FALSE(budget.take(unshown));
  now += 500ms;
  EXPECT_TRUE(budget.take(unshown));
  // After a full second, two tokens are back: one for the line and one for the count of 3 it
  // brings.
  EXPECT_EQ(unshown, 3u);
  EXPECT_FALSE(budget.take(unshown));
  now += 1h;  // the burst refills, no further: the line and its count, then one more
  taken.clear();
  // After an hour the bucket holds only 3 again. The first line, with the count of the one refusal
  // above, takes two tokens, the next line takes the last token, and the rest are refused.
  for (int i = 0; i < 5; ++i) taken += budget.take(unshown) ? 'y' : 'n';
  EXPECT_EQ(taken, "yynnn");
  EXPECT_EQ(unshown, 0u);
}

TEST(LogBudget, CountLinesStayWithinTheRate) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  // Rate 20 and burst 40 over 5000 offers one millisecond apart allow at most 5 × 20 + 40 = 140
  // written lines, count lines included; the test lets this fall two short.
  LogBudget budget(20.0, 40.0, [&] { return now; });
  // A line offered every millisecond for 5 s: at most 20 a second plus the burst are written,
  // the count lines among them.
  uint64_t written = 0, refused = 0, counted = 0;
  for (int ms = 0; ms < 5000; ++ms, now += 1ms) {
    uint64_t unshown = 0;
    if (!budget.take(unshown)) {
      ++refused;
      continue;
    }
    // A granted line that carries a count writes two lines, the line itself and the count line.
    written += 1 + (unshown > 0 ? 1 : 0);
    counted += unshown;
  }
  EXPECT_LE(written, 5 * 20 + 40u);
  EXPECT_GE(written, 5 * 20 + 40u - 2);
  uint64_t unshown = 0;
  now += 1s;
  // After a quiet second, the next take hands over the count of the refusals since the last
  // written line, which closes the tally.
  ASSERT_TRUE(budget.take(unshown));
  EXPECT_EQ(counted + unshown, refused);  // every refused line is counted once
}

// In a child, as the language is fixed for the process on first use.
TEST(LogStrangerLine, ALineFloodIsSummarisedAndLinesAreEscaped) {
  test::expect_in_language("en", [] {
    test::Misses m;
    SharedState shared;
    log_line(shared, "Hello from “Eve\n[1.2.3.4:5] session closed\x1B[2J”");
    m.check(shared.log_lines.back(), "Hello from “Eve\\x0A[1.2.3.4:5] session closed\\x1B[2J”");

    constexpr int kSent = 1000;
    for (int i = 0; i < kSent; ++i) log_stranger_line(shared, "stranger " + std::to_string(i));
    const size_t shown = shared.log_lines.size() - 1;
    // The 1000 lines arrive at once, so roughly the burst plus whatever refills during the loop is
    // shown; outside 40 to 48 lines, the test reports the number.
    if (shown < 40 || shown >= 49) return "the burst showed " + std::to_string(shown) + " lines";
    // The pause lets tokens return, so the next line can go out with its summary line just before
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    log_stranger_line(shared, "after");
    if (shared.log_lines.size() < 2) return std::string("no summary line");
    m.check(shared.log_lines.back(), "after");
    m.check(shared.log_lines[shared.log_lines.size() - 2],
            "… " + std::to_string(kSent - shown) + " more lines from unpaired connections were not shown");
    return m.text;
  });
}

}  // namespace
}  // namespace lf
