#pragma once
// The UI language is fixed on first use, so each language's texts are checked in a child process
// that sets LANTERNFIG_LANG before anything reads it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lf::test {

// `check` returns an empty text when every expectation holds, else a description of the first miss.
template <typename F>
void expect_in_language(const char* lang, F check) {
  EXPECT_EXIT(
      {
        setenv("LANTERNFIG_LANG", lang, 1);
        const std::string miss = check();
        if (!miss.empty()) {
          std::fprintf(stderr, "%s\n", miss.c_str());
          _exit(1);
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "language " << lang;
}

// Collects the first mismatch of a table of (got, want) pairs.
struct Misses {
  std::string text;
  void check(const std::string& got, const std::string& want) {
    if (text.empty() && got != want) text = "got \"" + got + "\", want \"" + want + "\"";
  }
};

}  // namespace lf::test
