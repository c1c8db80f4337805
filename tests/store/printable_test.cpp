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
  };
  for (const Case& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.name;
}

TEST(LogBudget, AllowsTheBurstThenTheRateAndCountsWhatItRefused) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  LogBudget budget(2.0, 3.0, [&] { return now; });
  uint64_t unshown = 99;
  std::string taken;
  for (int i = 0; i < 5; ++i) taken += budget.take(unshown) ? 'y' : 'n';
  EXPECT_EQ(taken, "yyynn");
  EXPECT_EQ(unshown, 0u);
  now += 500ms;  // one line's worth
  EXPECT_TRUE(budget.take(unshown));
  EXPECT_EQ(unshown, 2u);
  EXPECT_FALSE(budget.take(unshown));
  now += 1h;  // the burst refills, no further
  taken.clear();
  for (int i = 0; i < 5; ++i) taken += budget.take(unshown) ? 'y' : 'n';
  EXPECT_EQ(taken, "yyynn");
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
    if (shown < 40 || shown >= 49) return "the burst showed " + std::to_string(shown) + " lines";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
