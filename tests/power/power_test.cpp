/*
 * Tests the handling of power requests: handle_power answers on a stream with a PowerReply frame
 * and logs a line, and an allowed action later runs its command, which a CommandRecorder captures
 * along with the time it ran. SharedState carries the log and the allow_power switch across
 * requests; power_command builds the argv and run_power_command starts and reaps the child.
 */
#include "power/power.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "protocol/frame.h"
#include "store/log.h"
#include "support/command_recorder.h"
#include "support/memory_stream.h"
#include "support/scoped_env.h"

namespace lf {
namespace {

// Sets the language during static initialisation, before any test runs, so log lines come out in
// English; tests assert the flag so the variable is used.
const bool kEnglish = (setenv("LANTERNFIG_LANG", "en", 1), true);

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

struct PowerRun {
  Bytes reply;
  std::string log;
};

// Sends one request from a peer named "Pixel" into a memory stream. It returns what was written
// plus the newest log line, or empty when nothing was logged, reading the log under log_lock
// because the log is shared.
PowerRun request_power(SharedState& shared, uint8_t action) {
  MemoryStream stream;
  EXPECT_TRUE(handle_power(stream, shared, "Pixel", action));
  std::lock_guard lock(shared.log_lock);
  return {stream.written(), shared.log_lines.empty() ? "" : shared.log_lines.back()};
}

// A frame with length 3 (the kind byte plus two payload bytes, low byte first), kind PowerReply,
// then the action and the result.
Bytes power_reply(uint8_t action, uint8_t result) {
  return {3, 0, MessageKind::PowerReply, action, result};
}

TEST(Power, StartsEachActionAfter400msWithItsCommand) {
  ASSERT_TRUE(kEnglish);
  test::CommandRecorder recorder;
  recorder.install();
  test::ScopedEnv env;
  env.set("XDG_SESSION_ID", "c7");
  struct Case {
    uint8_t action;
    std::string word;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {1, "shut down", {"systemctl", "poweroff"}}, {2, "restart", {"systemctl", "reboot"}},
      {3, "sleep", {"systemctl", "suspend"}},      {4, "sign out", {"loginctl", "terminate-session", "c7"}},
      {5, "lock", {"loginctl", "lock-session"}},
  };
  SharedState shared;
  // The recorder keeps every command, so each case waits for one more than the cases before it and
  // checks the newest.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const auto asked = std::chrono::system_clock::now();
    const PowerRun run = request_power(shared, c.action);
    EXPECT_EQ(run.reply, power_reply(c.action, PowerResult::PowerStarted));
    EXPECT_EQ(run.log, "“Pixel” asks to " + c.word);
    const auto commands = recorder.wait_for(seen + 1, milliseconds(5000));
    ASSERT_EQ(commands.size(), seen + 1);
    EXPECT_EQ(commands[seen].argv, c.argv);
    // The command must not start sooner than 400 ms after the request, measured from just before
    // handle_power.
    EXPECT_GE(commands[seen].at - asked, milliseconds(400));
    ++seen;
  }
}

TEST(Power, SignOutFallsBackToTheCallersOwnSession) {
  test::CommandRecorder recorder;
  recorder.install();
  test::ScopedEnv env;
  env.unset("XDG_SESSION_ID");
  const auto argv = power_command(PowerAction::SignOut);
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "loginctl");
  EXPECT_EQ(argv[1], "terminate-session");
  // A session scope id from the process's cgroup, or the empty id that loginctl reads as
  // the caller's own session.
  for (char ch : argv[2]) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << argv[2];

  // An odd value in the environment is not passed on as an argument.
  env.set("XDG_SESSION_ID", "--all");
  EXPECT_NE(power_command(PowerAction::SignOut)[2], "--all");
}

TEST(Power, RefusedRequestsRunNothing) {
  ASSERT_TRUE(kEnglish);
  test::CommandRecorder recorder;
  recorder.install();
  SharedState shared;

  // Actions 9 and 0 are outside the known set and get PowerNotAvailable.
  PowerRun run = request_power(shared, 9);
  EXPECT_EQ(run.reply, power_reply(9, PowerResult::PowerNotAvailable));
  EXPECT_EQ(run.log, "“Pixel” asked to do something unknown: not available here");
  run = request_power(shared, 0);
  EXPECT_EQ(run.reply, power_reply(0, PowerResult::PowerNotAvailable));

  shared.state.config.allow_power = false;
  // With power turned off, known and unknown actions alike get PowerTurnedOff; the log checked
  // below is the one for 9, the last in the loop.
  for (uint8_t action : {1, 5, 9}) {
    run = request_power(shared, action);
    EXPECT_EQ(run.reply, power_reply(action, PowerResult::PowerTurnedOff));
  }
  EXPECT_EQ(run.log, "“Pixel” asked to do something unknown: turned off on this PC");
  run = request_power(shared, 1);
  EXPECT_EQ(run.log, "“Pixel” asked to shut down: turned off on this PC");

  // An allowed request made after all of these is the only command ever run.
  shared.state.config.allow_power = true;
  request_power(shared, PowerAction::Lock);
  auto commands = recorder.wait_for(1, milliseconds(5000));
  // The extra 200 ms gives any late command from the refused requests a chance to show up before
  // the count is taken.
  std::this_thread::sleep_for(milliseconds(200));
  commands = recorder.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"loginctl", "lock-session"}));
}

TEST(Power, MissingProgramIsSilentAndLeavesNoChild) {
  test::ScopedEnv env;
  // With PATH pointing nowhere, systemctl cannot be found; the call must simply return, and the
  // waitpid check below also covers any child it started.
  env.set("PATH", "/nonexistent");
  run_power_command({"systemctl", "poweroff"});
  test::CommandRecorder recorder({"true"});
  recorder.install();
  run_power_command({"true"});
  // The child has been reaped: there is nothing left to wait for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(recorder.commands().size(), 1u);
}

TEST(Power, WriteFailureIsReturnedButTheActionStillHappens) {
  class BrokenStream final : public ByteStream {
   public:
    Result<size_t> read_some(std::span<uint8_t>) override { return 0; }
    Result<size_t> write_some(std::span<const uint8_t>) override { return fail_errno(EPIPE); }
    Result<void> flush() override { return {}; }
  };
  test::CommandRecorder recorder;
  recorder.install();
  SharedState shared;
  BrokenStream stream;
  // The reply cannot be written, so handle_power returns false, yet the restart command is still
  // run.
  EXPECT_FALSE(handle_power(stream, shared, "Pixel", PowerAction::Restart));
  const auto commands = recorder.wait_for(1, milliseconds(5000));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"systemctl", "reboot"}));
}

}  // namespace
}  // namespace lf
