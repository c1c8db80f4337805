/*
 * Makes SIGPIPE harmless, so a write to a vanished peer fails with an error instead of ending the
 * process.
 */
#include "platform/broken_pipe.h"

#include <csignal>
#include <mutex>

namespace lf::platform {

namespace {
void on_broken_pipe(int) {}
}  // namespace

void fail_writes_on_broken_pipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes calls the signal interrupted.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
  });
}

}  // namespace lf::platform
