/*
 * Checks the user-facing texts in each supported language: relative ages, the PIN countdown, PIN
 * grouping, and the status line with the adapter addresses it lists. Each language block runs
 * under expect_in_language. Inside it, a Misses value gathers every failed check into its text,
 * and the lambda hands that text back.
 */
#include "ui/texts.h"

#include <gtest/gtest.h>

#include "support/language.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using test::expect_in_language;
using test::Misses;

TEST(RelativeTime, EnglishBoundaries) {
  expect_in_language("en", [] {
    Misses m;
    // Ages are whole seconds. Each unit takes over exactly at 60, 3600 and 86400, and counts are
    // truncated, so 172799 is still 1 day.
    m.check(relative_time_text(0), "just now");
    m.check(relative_time_text(59), "just now");
    m.check(relative_time_text(60), "1 min ago");
    m.check(relative_time_text(3599), "59 min ago");
    m.check(relative_time_text(3600), "1 h ago");
    m.check(relative_time_text(86399), "23 h ago");
    m.check(relative_time_text(86400), "1 day ago");
    m.check(relative_time_text(172799), "1 day ago");
    m.check(relative_time_text(172800), "2 days ago");
    // UINT64_MAX / 86400 is 213503982334601 with 15215 left over, so the largest age comes out as
    // whole days without overflow.
    m.check(relative_time_text(UINT64_MAX), "213503982334601 days ago");
    return m.text;
  });
}

TEST(RelativeTime, SpanishBoundaries) {
  expect_in_language("es-ES", [] {
    Misses m;
    m.check(relative_time_text(59), "hace un momento");
    m.check(relative_time_text(300), "hace 5 min");
    m.check(relative_time_text(7200), "hace 2 h");
    m.check(relative_time_text(100000), "hace 1 día");
    m.check(relative_time_text(172800), "hace 2 días");
    return m.text;
  });
}

TEST(Countdown, WholeSecondsOnly) {
  expect_in_language("en", [] {
    Misses m;
    m.check(countdown_text(300s), "Expires in 5:00");
    // Milliseconds are truncated to whole seconds, so 299999 ms shows 4:59, not 5:00. Anything
    // under a second, zero or negative shows 0:00.
    m.check(countdown_text(299999ms), "Expires in 4:59");
    m.check(countdown_text(299400ms), "Expires in 4:59");
    m.check(countdown_text(59900ms), "Expires in 0:59");
    m.check(countdown_text(999ms), "Expires in 0:00");
    m.check(countdown_text(0s), "Expires in 0:00");
    m.check(countdown_text(-5s), "Expires in 0:00");
    return m.text;
  });
  // An upper-case tag also selects Spanish.
  expect_in_language("ES", [] {
    Misses m;
    m.check(countdown_text(61s), "Caduca en 1:01");
    return m.text;
  });
}

TEST(PinGroups, TwoGroupsOfThree) {
  EXPECT_EQ(pin_groups_text("012345"), "012 345");
  // An empty PIN still yields the separating space.
  EXPECT_EQ(pin_groups_text(""), " ");
}

// Builds an adapter entry whose second field is true. The IPv6 entry below sets it to false and is
// filtered out.
AdapterAddress v4(const char* name, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  AdapterAddress addr{name, true, {a, b, c, d}};
  return addr;
}

TEST(StatusLine, AddressRules) {
  const AdapterAddress v6{"eth0", false, {}};
  struct Case {
    const char* what;
    std::vector<AdapterAddress> adapters;
    std::string preferred;
    std::string want;
  } cases[] = {
      {"filters loopback, link-local and IPv6; preferred first",
       {v4("eth0", 192, 168, 1, 20), v4("lo", 127, 0, 0, 1), v4("eth1", 169, 254, 3, 4),
        v4("eth2", 10, 0, 0, 7), v6},
       "10.0.0.7",
       "10.0.0.7 / 192.168.1.20"},
      {"same preferred address twice is listed once",
       {v4("a", 10, 0, 0, 1), v4("b", 192, 168, 0, 2), v4("c", 192, 168, 0, 2)},
       "192.168.0.2",
       "192.168.0.2 / 10.0.0.1"},
      {"duplicates that are not neighbours stay",
       {v4("a", 10, 0, 0, 1), v4("b", 10, 0, 0, 2), v4("c", 10, 0, 0, 1)},
       "10.0.0.9",
       "10.0.0.1 / 10.0.0.2 / 10.0.0.1"},
      {"unknown preferred keeps the query's order",
       {v4("a", 10, 0, 0, 2), v4("b", 10, 0, 0, 1)},
       "?",
       "10.0.0.2 / 10.0.0.1"},
      {"169.x that is not link-local is kept", {v4("a", 169, 1, 2, 3)}, "?", "169.1.2.3"},
      {"nothing usable", {v4("lo", 127, 0, 0, 1)}, "?", ""},
  };
  // Together the cases pin the rules. 127.x and 169.254.x are dropped, while other 169.x addresses
  // stay. The preferred address moves to the front, and a repeat of it shows once. Non-adjacent
  // repeats of other addresses stay. An unknown preferred address keeps the input order, and
  // nothing usable gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(status_addresses(c.adapters, c.preferred), c.want) << c.what;
}

TEST(StatusLine, BothLanguages) {
  expect_in_language("en", [] {
    Misses m;
    m.check(status_line_text("192.168.1.20 / 10.0.0.7", 47800),
            "Ready on 192.168.1.20 / 10.0.0.7 · port 47800");
    // An empty address list is not special-cased: the text keeps both spaces around it.
    m.check(status_line_text("", 47800), "Ready on  · port 47800");
    return m.text;
  });
  expect_in_language("es", [] {
    Misses m;
    m.check(status_line_text("10.0.0.7", 1), "Listo en 10.0.0.7 · puerto 1");
    return m.text;
  });
}

}  // namespace
}  // namespace lf
