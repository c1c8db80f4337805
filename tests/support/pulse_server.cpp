/*
 * Runs child programs with chosen standard streams and gives each test a private PulseAudio server
 * or an unreachable one. Both server classes save the client's environment variables when
 * constructed, point them into a temporary folder and put them back in their destructors.
 * PulseServer starts the daemon, polls pactl until it answers, and keeps the pid for stop.
 */
#include "support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/command.h"

namespace lf::test {
namespace {

// All of these are cleared on entry, even those the caller gives no new value, such as
// PULSE_COOKIE.
const char* const kClientVariables[] = {"PULSE_SERVER", "HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                        "PULSE_COOKIE"};

std::vector<std::pair<std::string, std::string>> save_and_set(
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : kClientVariables) {
    const char* old = std::getenv(name);
    // A set variable is saved with a leading "=" so that an empty value differs from an unset one:
    // HOME=/root is kept as "=/root", and an unset variable as "".
    saved.emplace_back(name, old ? std::string("=") + old : std::string());
  }
  for (const char* name : kClientVariables) unsetenv(name);
  for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  return saved;
}

void restore(const std::vector<std::pair<std::string, std::string>>& saved) {
  // The "=" is stripped again; an empty saved text means the variable was unset.
  for (const auto& [name, value] : saved) {
    if (value.empty())
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str() + 1, 1);
  }
}

// Returns the pid, or -1 when fork fails; a negative fd leaves that stream inherited. If exec
// fails, the child exits with 127.
pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int out_fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (stdin_fd >= 0) dup2(stdin_fd, 0);
    if (out_fd >= 0) {
      dup2(out_fd, 1);
      dup2(out_fd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int run_quiet(const std::vector<std::string>& argv) {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawn(argv, null_fd, null_fd);
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, as a failed fork does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PipedChild start_piped(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = spawn(argv, fds[0], null_fd);
  // The parent closes the read end so that the child sees end of input once the write end is
  // closed.
  close(fds[0]);
  if (null_fd >= 0) close(null_fd);
  if (pid < 0) {
    close(fds[1]);
    return {};
  }
  return {pid, fds[1]};
}

void end_child(PipedChild& child) {
  // Closing the input first lets a child that reads to the end exit on its own before SIGTERM.
  if (child.input >= 0) close(child.input);
  child.input = -1;
  if (child.pid > 0) {
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
  }
  child.pid = -1;
}

PulseServer::PulseServer(const std::vector<std::string>& sinks) {
  if (!have_program("pulseaudio") || !have_program("pactl")) {
    failure_ = "pulseaudio or pactl is not installed (scripts/setup installs them)";
    return;
  }
  const auto run_dir = dir_.path() / "run";
  const auto home = dir_.path() / "home";
  std::filesystem::create_directories(run_dir);
  std::filesystem::create_directories(home / ".config");
  // The runtime folder is made accessible to its owner only.
  chmod(run_dir.c_str(), 0700);
  saved_env_ = save_and_set({
      {"PULSE_SERVER", "unix:" + (run_dir / "pulse" / "native").string()},
      {"HOME", home.string()},
      {"XDG_RUNTIME_DIR", run_dir.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
  });

  // As root the server only runs in user mode when told so explicitly; -n keeps it from reading any
  // start-up script, so it has exactly the modules below.
  std::vector<std::string> argv = {"pulseaudio",          "-n",
                                   "--daemonize=no",      "--system=false",
                                   "--exit-idle-time=-1", "--use-pid-file=false",
                                   "--log-target=stderr", "--load=module-native-protocol-unix"};
  std::string first_sink;
  // Each entry is split on whitespace, and missing fields become empty. "lftest float32le 48000 2"
  // gives "--load=module-null-sink sink_name=lftest format=float32le rate=48000 channels=2".
  for (const std::string& sink : sinks) {
    std::istringstream fields(sink);
    std::string name, format, rate, channels;
    fields >> name >> format >> rate >> channels;
    if (first_sink.empty()) first_sink = name;
    argv.push_back("--load=module-null-sink sink_name=" + name + " format=" + format + " rate=" + rate +
                   " channels=" + channels);
  }
  const auto log_path = dir_.path() / "pulseaudio.log";
  const int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, null_fd, log_fd);
  if (log_fd >= 0) close(log_fd);
  if (null_fd >= 0) close(null_fd);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every 50 ms for up to 10 s. A reaped daemon ends the wait at once, and ok_ becomes true
  // only when pactl info answers and, when there are sinks, the first one becomes the default.
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    if (run_quiet({"pactl", "info"}) == 0) {
      ok_ = first_sink.empty() || run_quiet({"pactl", "set-default-sink", first_sink}) == 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A timeout leaves the daemon running with ok_ false; stop still ends it.
  if (!ok_) failure_ = "private pulseaudio did not start:\n" + read_file(log_path);
}

void PulseServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

PulseServer::~PulseServer() {
  stop();
  restore(saved_env_);
}

NoPulseServer::NoPulseServer() {
  const auto home = dir_.path() / "home";
  std::filesystem::create_directories(home / ".config");
  saved_env_ = save_and_set({
      {"PULSE_SERVER", "unix:" + (dir_.path() / "missing" / "native").string()},
      {"HOME", home.string()},
      {"XDG_RUNTIME_DIR", dir_.path().string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
  });
}

NoPulseServer::~NoPulseServer() {
  restore(saved_env_);
}

}  // namespace lf::test
