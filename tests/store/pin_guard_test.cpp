/*
 * Table-driven test of PinGuard's pauses after wrong PINs, using a clock lambda that returns
 * `now`, which each step sets. The fifth wrong PIN pauses for 30 s, and each later fifth doubles
 * the pause, up to 14400 s. An hour with no wrong PIN, counted from the end of a pause, resets the
 * count, and a pairing lifts the pause and resets the count too. wrong_pin() returns true only for
 * the call that starts a pause. Every script runs on a fresh guard.
 */
#include "store/pin_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One step of a script on a fake clock: at `at` after the start, do each of `ops` ('w': a
// checked wrong PIN, 'p': a pairing, '.': only look), then expect paused(). A `length` says
// that the step's last wrong PIN starts a pause that long; no other wrong PIN of it starts one.
struct Step {
  std::chrono::milliseconds at;
  std::string ops;
  bool paused;
  // Zero means the step starts no pause, so pause_length is not checked.
  std::chrono::seconds length = 0s;
};

struct Script {
  std::string name;
  std::vector<Step> steps;
};

TEST(PinGuard, EachFifthWrongPinPausesLongerUntilQuietOrPairing) {
  const std::vector<Script> scripts = {
      {"fresh", {{0ms, ".", false}}},
      {"four wrong PINs do not pause, the fifth does for 30 s",
       {{0ms, "wwww", false}, {1s, "w", true, 30s}, {30'999ms, ".", true}, {31s, ".", false}}},
      {"each further fifth doubles",
       {{0ms, "wwwww", true, 30s},
        {30s, "wwwww", true, 60s},
        {89'999ms, ".", true},
        {90s, "wwwww", true, 120s},
        {210s, "wwwww", true, 240s},
        {451s, ".", false}}},
      {"capped at four hours",
       {{0s, "wwwww", true, 30s},
        {30s, "wwwww", true, 60s},
        {90s, "wwwww", true, 120s},
        {210s, "wwwww", true, 240s},
        {450s, "wwwww", true, 480s},
        {930s, "wwwww", true, 960s},
        {1890s, "wwwww", true, 1920s},
        {3810s, "wwwww", true, 3840s},
        {7650s, "wwwww", true, 7680s},
        {15330s, "wwwww", true, 14400s},
        {29730s, "wwwww", true, 14400s},
        {44129s, ".", true},
        {44130s, ".", false}}},
      {"wrong PINs less than an hour apart keep counting",
       {{0s, "wwww", false}, {3599s, "w", true, 30s}, {30s + 2 * 3599s, "wwwww", true, 60s}}},
      {"an hour without a wrong PIN starts the count again",
       {{0s, "wwww", false}, {3600s, "wwww", false}, {3601s, "w", true, 30s}}},
      {"the hour counts from the end of a pause",
       {{0s, "wwwww", true, 30s},
        {30s + 3599s, "wwwww", true, 60s},
        {90s + 3599s + 3600s, "wwwww", true, 30s}}},
      {"a pairing lifts the pause and starts the count again",
       {{0s, "wwwww", true, 30s}, {30s, "wwwww", true, 60s}, {40s, "p", false}, {41s, "wwwww", true, 30s}}},
      {"a pairing in the middle of a count", {{0s, "www", false}, {1s, "p", false}, {2s, "wwww", false}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // Every step is offset by the same 1000 h from a default time point, so script times are
    // measured from the guard's creation.
    const Clock::time_point start{};
    Clock::time_point now = start + 1000h;
    PinGuard guard([&] { return now; });
    for (const Step& step : script.steps) {
      now = start + 1000h + step.at;
      for (size_t i = 0; i < step.ops.size(); ++i) {
        if (step.ops[i] == 'p') guard.paired();
        if (step.ops[i] != 'w') continue;
        // Only a step's last wrong PIN may start a pause, and only when the step gives a length.
        const bool last = i + 1 == step.ops.size();
        EXPECT_EQ(guard.wrong_pin(), last && step.length > 0s) << "at " << step.at.count() << " ms, op " << i;
      }
      EXPECT_EQ(guard.paused(), step.paused) << "at " << step.at.count() << " ms";
      // pause_length is checked only on steps whose last wrong PIN starts a pause.
      if (step.length > 0s) {
        EXPECT_EQ(guard.pause_length(), step.length) << "at " << step.at.count() << " ms";
      }
    }
  }
}

}  // namespace
}  // namespace lf
