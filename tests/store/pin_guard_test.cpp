#include "store/pin_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One step of a script on a fake clock: at `at` after the start, do `op`, then expect
// paused() and, after a pause began, its length.
struct Step {
  std::chrono::milliseconds at;
  char op;  // 'w': the fifth wrong PIN starts a pause; 'p': a pairing; '.': only look
  bool paused;
  std::chrono::seconds length = 0s;
};

struct Script {
  std::string name;
  std::vector<Step> steps;
};

TEST(PinGuard, PausesGrowWhileWrongPinsKeepComingAndEndAfterQuietOrPairing) {
  const std::vector<Script> scripts = {
      {"fresh", {{0ms, '.', false}}},
      {"first pause is 30 s", {{0ms, 'w', true, 30s}, {29'999ms, '.', true}, {30'000ms, '.', false}}},
      {"each pause doubles",
       {{0ms, 'w', true, 30s},
        {30s, 'w', true, 60s},
        {89'999ms, '.', true},
        {90s, 'w', true, 120s},
        {210s, 'w', true, 240s},
        {451s, '.', false}}},
      {"capped at four hours",
       {{0s, 'w', true, 30s},
        {30s, 'w', true, 60s},
        {90s, 'w', true, 120s},
        {210s, 'w', true, 240s},
        {450s, 'w', true, 480s},
        {930s, 'w', true, 960s},
        {1890s, 'w', true, 1920s},
        {3810s, 'w', true, 3840s},
        {7650s, 'w', true, 7680s},
        {15330s, 'w', true, 14400s},
        {29730s, 'w', true, 14400s},
        {44129s, '.', true},
        {44130s, '.', false}}},
      {"an hour of quiet after a pause starts over",
       {{0s, 'w', true, 30s}, {30s, 'w', true, 60s}, {90s + 3600s, 'w', true, 30s}}},
      {"less than an hour does not", {{0s, 'w', true, 30s}, {30s + 3599s, 'w', true, 60s}}},
      {"a pairing lifts the pause and starts over",
       {{0s, 'w', true, 30s}, {30s, 'w', true, 60s}, {40s, 'p', false}, {41s, 'w', true, 30s}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    const Clock::time_point start{};
    Clock::time_point now = start + 1000h;
    PinGuard guard([&] { return now; });
    for (const Step& step : script.steps) {
      now = start + 1000h + step.at;
      if (step.op == 'w') guard.start_pause();
      if (step.op == 'p') guard.paired();
      EXPECT_EQ(guard.paused(), step.paused) << "at " << step.at.count() << " ms";
      if (step.op == 'w') {
        EXPECT_EQ(guard.pause_length(), step.length) << "at " << step.at.count() << " ms";
      }
    }
  }
}

}  // namespace
}  // namespace lf
