/*
 * Tests three pieces of store/log. log_line keeps a bounded in-memory log and fires the repaint
 * notifier on each call. detect_language chooses Spanish by the first rule that answers:
 * LANTERNFIG_LANG, then the first line of the file named by LANTERNFIG_LANGUAGE_FILE, then LC_ALL,
 * LC_MESSAGES and LANG. spanish_ui fixes its answer once per process. Each case runs under
 * ScopedEnv with every variable involved set or unset explicitly, so the caller's environment
 * cannot decide the result.
 */
#include "store/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/language.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lf {
namespace {

TEST(Log, KeepsTheNewest50AndCallsTheNotifierEachTime) {
  SharedState shared;
  for (int i = 1; i <= 51; ++i) log_line(shared, "line " + std::to_string(i));
  ASSERT_EQ(shared.log_lines.size(), 50u);
  EXPECT_EQ(shared.log_lines.front(), "line 2");
  EXPECT_EQ(shared.log_lines.back(), "line 51");

  int calls = 0;
  shared.repaint_notifier.set([&] { ++calls; });
  shared.repaint_notifier.set([&] { calls += 100; });  // a second fill is dropped
  log_line(shared, "[1.2.3.4:5] x");
  // 1 rather than 100 or 101: only the first notifier set is kept, and it runs once per line.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(shared.log_lines.back(), "[1.2.3.4:5] x");
}

struct LanguageCase {
  const char* lang;    // LANTERNFIG_LANG, nullptr = unset
  const char* file;    // first line(s) of the language file, nullptr = no file
  const char* locale;  // LANG, nullptr = unset
  bool spanish;
};

// Lets gtest print a readable case name: each of the three inputs, or "-" when it is unset.
void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << (c.lang ? c.lang : "-") << "/" << (c.file ? "file" : "-") << "/" << (c.locale ? c.locale : "-");
}

class DetectLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(DetectLanguage, FollowsTheFirstRuleThatAnswers) {
  test::ScopedEnv env;
  const LanguageCase& c = GetParam();
  test::TempDir dir;
  const auto file = dir.path() / "language";
  // The file setting always points into the temp folder, so no real language file is read. The
  // file is written only when the case gives one.
  env.set("LANTERNFIG_LANGUAGE_FILE", file.c_str());
  if (c.file) std::ofstream(file, std::ios::binary) << c.file;
  c.lang ? env.set("LANTERNFIG_LANG", c.lang) : env.unset("LANTERNFIG_LANG");
  // The locale variables that outrank LANG are cleared, so only this case's LANG can decide.
  env.unset("LC_ALL");
  env.unset("LC_MESSAGES");
  c.locale ? env.set("LANG", c.locale) : env.unset("LANG");
  EXPECT_EQ(detect_language(), c.spanish);
}

// A valid LANTERNFIG_LANG decides even when it is empty or not Spanish, so the file and locale are
// never consulted. An invalid one counts as unset. An empty file does not answer, and "Español" on
// the file's first line counts as Spanish. A 15-character line such as "es-" plus 12 letters fits,
// while 16 characters do not. A locale counts as Spanish with or without region and encoding.
INSTANTIATE_TEST_SUITE_P(
    Rules, DetectLanguage,
    ::testing::Values(
        LanguageCase{"es", nullptr, "en_US.UTF-8", true}, LanguageCase{"ES", nullptr, nullptr, true},
        LanguageCase{"es-MX", nullptr, nullptr, true}, LanguageCase{"spanish", "es", "es_ES", false},
        LanguageCase{"", "es", "es_ES", false}, LanguageCase{"en", nullptr, "es_ES.UTF-8", false},
        LanguageCase{"\xff"
                     "es",
                     nullptr, nullptr, false},  // not valid Unicode: counts as unset
        LanguageCase{"\xff", "es", nullptr, true},
        LanguageCase{nullptr, "Espa\xc3\xb1ol\nen\n", "en_US.UTF-8", true},
        LanguageCase{nullptr, "en\r\n", "es_ES.UTF-8", false},
        // 16 characters do not fit the setting, so the locale decides.
        LanguageCase{nullptr, "es-aaaaaaaaaaaaa", "en_US.UTF-8", false},
        LanguageCase{nullptr, "es-aaaaaaaaaaaa", "en_US.UTF-8", true},
        LanguageCase{nullptr, "", "es_MX.UTF-8", true}, LanguageCase{nullptr, nullptr, "es_AR", true},
        LanguageCase{nullptr, nullptr, "de_DE.UTF-8", false}, LanguageCase{nullptr, nullptr, "C", false},
        LanguageCase{nullptr, nullptr, nullptr, false}));

TEST(DetectLanguageLocale, LcAllComesFirstThenLcMessages) {
  test::ScopedEnv env;
  env.unset("LANTERNFIG_LANG");
  env.set("LANTERNFIG_LANGUAGE_FILE", "/nonexistent/lanternfig-language");
  // An empty LC_ALL counts as unset, so LC_MESSAGES outranks LANG; once LC_ALL is set, it outranks
  // both.
  env.set("LC_ALL", "");
  env.set("LC_MESSAGES", "es_ES.UTF-8");
  env.set("LANG", "en_GB.UTF-8");
  EXPECT_TRUE(detect_language());
  env.set("LC_ALL", "en_US.UTF-8");
  EXPECT_FALSE(detect_language());
}

// In a child: the choice is kept for the life of the process, which the other tests share.
TEST(SpanishUi, IsComputedOnceAndKept) {
  // The lambda runs in a child started with Spanish chosen, and it returns the text of any misses
  // for the parent to report.
  test::expect_in_language("es", [] {
    test::Misses m;
    m.check(spanish_ui() ? "es" : "en", "es");
    // Switching the variable to English after the first call must not change the answer, because
    // it was fixed on that call.
    setenv("LANTERNFIG_LANG", "en", 1);
    m.check(spanish_ui() ? "es" : "en", "es");
    m.check(pick_text("hola", "hello"), "hola");
    return m.text;
  });
}

}  // namespace
}  // namespace lf
