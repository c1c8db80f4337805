/*
 * Starts the server binary as a child in its own process group, with a controlled environment, and
 * reads its stdout and stderr through pipes. pump is the one reader: next_line and wait_for_line
 * take lines from the buffer it fills, and wait_exit reaps the child and then collects what is
 * left. kill_now, which the destructor calls, ends the whole group.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lf::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, so it can serve directly as a poll timeout; 0 means the deadline has passed.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

uint16_t free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose, and getsockname reads back its choice. The socket is closed
  // before returning, so the port is only likely to be free when the server binds it.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool wait_for_listener(uint16_t port, std::chrono::milliseconds timeout) {
  char want[16];
  // /proc/net/tcp shows the local port as four hex digits after a colon, so 8080 is looked for as
  // ":1F90"; state 0A means listening. Only this IPv4 table is read.
  std::snprintf(want, sizeof want, ":%04X", port);
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (state == "0A" && local.ends_with(want)) return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerHome::ServerHome() {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(config_home());
  std::filesystem::create_directories(data_home());
}

void ServerHome::write_config(uint16_t port, std::string_view extra, std::string_view device_name,
                              std::string_view server_id) const {
  std::filesystem::create_directories(config_dir());
  std::string text = "server_id = \"" + std::string(server_id) + "\"\nport = " + std::to_string(port) +
                     "\ndevice_name = \"" + std::string(device_name) + "\"\n" + std::string(extra);
  write_file(config_dir() / "config.toml", text);
}

ServerProcess::ServerProcess(const ServerHome& home, ServerOptions options) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.home().string()},
      {"XDG_CONFIG_HOME", home.config_home().string()},
      {"XDG_DATA_HOME", home.data_home().string()},
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"LANTERNFIG_LANG", "en"},
      {"LANTERNFIG_LANGUAGE_FILE", (home.root() / "language").string()},
      {"COMPUTERNAME", "test-pc"},
      // Without an address libdbus (under SDL) starts a session bus for the display, one that
      // outlives the test; this one has no listener.
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string()},
  };
  // Sanitizer settings and the test-run marker pass through from the test's own environment.
  for (const char* name :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LANTERNFIG_TEST_RUN"})
    if (const char* v = std::getenv(name)) env.emplace_back(name, v);
  for (const auto& name : options.unset) std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
  // An entry in options.env replaces any earlier value of the same name, fixed ones included.
  for (const auto& [k, v] : options.env) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == k; });
    env.emplace_back(k, v);
  }

  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

  // All strings and pointer arrays are built before fork, so the child only makes system calls
  // before exec.
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string binary = LANTERNFIG_BINARY;
  std::vector<char*> argv{binary.data()};
  for (auto& a : options.args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // With the read end closed, the server's stdout has no reader, and pump never polls it.
  if (options.closed_stdout) {
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Its own process group, so the box's process or a power stand-in it starts ends with it;
    // and it dies with the test should the test die first.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl, the death signal would never come, so the child gives up.
    if (getppid() != parent) _exit(127);
    // dup2 clears close-on-exec on the copies, so the pipe ends reach the server only as fds 1 and
    // 2.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  setpgid(pid_, pid_);  // both sides set it, so a kill right after fork reaches the group too
  // The write ends are closed here so that the read ends report end of file once the server and
  // its children have closed theirs.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

ServerProcess::~ServerProcess() {
  kill_now();
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ServerProcess::kill_now() {
  if (pid_ <= 0 || group_ended_) return;
  group_ended_ = true;
  // No exit code means the server has not been reaped yet: the group is killed and the leader
  // reaped, with -1 recorded.
  if (!exit_code_) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = -1;
  } else {
    // The server ended by itself: what it started may still be finishing (a stand-in writing
    // its record) for a moment, then goes too.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // Signal 0 only checks whether a process of the group still exists.
    while (::kill(-pid_, 0) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);
  }
}

bool ServerProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout.count())) <= 0) return false;
  bool got = false;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    const ssize_t r = read(fds[i].fd, buf, sizeof buf);
    const bool is_out = fds[i].fd == out_fd_;
    // End of file or a read error closes that pipe and marks it -1, so later polls skip it.
    if (r <= 0) {
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
      continue;
    }
    got = true;
    if (is_out) {
      out_buf_.append(buf, static_cast<size_t>(r));
      out_all_.append(buf, static_cast<size_t>(r));
    } else {
      err_.append(buf, static_cast<size_t>(r));
    }
  }
  // True while data came in or a pipe is still open; drain stops once poll finds nothing ready or
  // both pipes are closed.
  return got || out_fd_ >= 0 || err_fd_ >= 0;
}

void ServerProcess::drain() {
  while (pump(std::chrono::milliseconds(0))) {
  }
}

std::optional<std::string> ServerProcess::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const size_t nl = out_buf_.find('\n'); nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      // Every line handed out is also kept in lines_, and out_all_ keeps all of stdout unsplit.
      lines_.push_back(line);
      return line;
    }
    if (out_fd_ < 0 || left_until(deadline).count() == 0) return std::nullopt;
    pump(left_until(deadline));
  }
}

std::optional<std::string> ServerProcess::wait_for_line(std::string_view needle,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Lines that do not match are consumed and lost to later next_line calls, though lines_ keeps
  // them.
  while (auto line = next_line(left_until(deadline))) {
    if (line->find(needle) != std::string::npos) return line;
  }
  return std::nullopt;
}

std::optional<int> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Collect what is still in the pipes.
      while ((out_fd_ >= 0 || err_fd_ >= 0) && pump(std::chrono::milliseconds(200))) {
      }
      return exit_code_;
    }
    if (left_until(deadline).count() == 0) return std::nullopt;
    // Waits in pump at most 50 ms between checks and reads output meanwhile, so a full pipe cannot
    // stall the server.
    pump(std::min(left_until(deadline), std::chrono::milliseconds(50)));
  }
}

}  // namespace lf::test
