/*
 * Launches a private Xvfb per object. The constructor tries up to 20 pseudo-random display numbers
 * and skips any that already has a lock file or socket. start forks Xvfb with -displayfd pointed
 * at a pipe and treats the first full line as readiness. The child gets a parent-death signal.
 * stop, kill and the destructor all go through end, which signals and reaps the child, and restart
 * reuses number_.
 */
#include "xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace lf {

namespace {
// Counts constructions in this process, so objects made one after another try different numbers.
std::atomic<int> displays_started = 0;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}
}  // namespace

XvfbDisplay::XvfbDisplay(const std::string& screen, const std::vector<std::string>& extra) {
  for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) {
    const int number =
        3000 + (static_cast<int>(::getpid()) * 7 + displays_started++ * 131 + attempt * 17) % 60000;
    if (exists("/tmp/.X" + std::to_string(number) + "-lock") ||
        exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      continue;
    }
    start(number, screen, extra);
  }
}

bool XvfbDisplay::start(int number, const std::string& screen, const std::vector<std::string>& extra) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::string display = std::to_string(number);
  display.insert(display.begin(), ':');
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb",    display, "-noreset", "-nolisten",  "tcp",
                                   "-screen", "0",     screen,     "-displayfd", fd_text};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings in args, which stay alive until execvp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with its owner even when no destructor runs (a crash, a signal, a quick_exit).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the child exits instead of running without an
    // owner.
    if (::getppid() != parent) ::_exit(127);
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {  // never a kill(-1) below
    ::close(fds[0]);
    return false;
  }
  // Xvfb writes the display number to the pipe once it accepts connections.
  std::string got;
  pollfd p{fds[0], POLLIN, 0};
  // Reads until a newline arrives or 10 s pass without data; EOF or a read error stops early.
  while (got.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Without a full line Xvfb never became ready, so it is killed and reaped to leave no zombie.
  if (got.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  pid_ = pid;
  number_ = number;
  name_ = display;
  return true;
}

bool XvfbDisplay::restart(const std::string& screen, const std::vector<std::string>& extra) {
  stop();
  return number_ >= 0 && start(number_, screen, extra);
}

XvfbDisplay::~XvfbDisplay() {
  stop();
}

void XvfbDisplay::stop() {
  end(SIGTERM);
}

void XvfbDisplay::kill() {
  end(SIGKILL);
}

void XvfbDisplay::end(int signal) {
  // Returns at once when never started or already ended; resetting pid_ to -1 makes repeat calls
  // do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int XvfbDisplay::run(const std::string& command) const {
  const std::string line = "DISPLAY=" + name_ + " " + command;
  const int status = std::system(line.c_str());
  // A command ended by a signal, or a failure of system itself, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lf
