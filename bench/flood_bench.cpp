// The real server under floods of strangers, two in a row.
// 1. N connections from 250 loopback addresses that each trickle one byte of a ClientHello
//    every 5 s (reconnecting whenever the server closes them), while a paired phone pings.
//    Prints the phone's Ping round trip (p50, p99, max), the server's resident size and thread
//    count idle, during and after the flood, and how much log it wrote meanwhile.
// 2. One host (127.0.0.2) with M sockets that connect again as soon as each is closed, while
//    the paired phone connects from 127.0.0.1 once a second (Hello, Auth, Ping, close).
//    Prints how many of its connects got in and how long they took.
//
// Usage: flood_bench [connections (default 5000)] [flood seconds (default 30)]
//                    [sockets of the one host (default 200)]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/phone_client.h"
#include "support/server_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "flood_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field of /proc/<pid>/status as a number ("VmRSS" in kB, "Threads").
long status_field(pid_t pid, const std::string& name) {
  std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

pid_t start_server(const lf::test::ServerHome& home, const std::string& log_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(out, STDOUT_FILENO);
  setenv("HOME", home.home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.config_home().c_str(), 1);
  setenv("XDG_DATA_HOME", home.data_home().c_str(), 1);
  setenv("LANTERNFIG_LANG", "en", 1);
  setenv("LANTERNFIG_LANGUAGE_FILE", "/nonexistent/lanternfig-language", 1);
  unsetenv("DISPLAY");
  execl(LANTERNFIG_BINARY, LANTERNFIG_BINARY, "--headless", static_cast<char*>(nullptr));
  _exit(127);
}

// A connect from the loopback address `from` (host order) that completes in the background.
int connect_nonblocking(uint16_t port, uint32_t from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(from);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Every slot sends its next byte every 5 s; one the server closed connects again.
void trickle(uint16_t port, size_t n, std::atomic<bool>& stop, std::atomic<uint64_t>& connects) {
  struct Slot {
    int fd = -1;
    size_t sent = 0;
  };
  // Spread over 127.0.1.1 to 127.0.1.250, so that the bound on all strangers is what holds.
  const auto source = [](size_t i) { return uint32_t{0x7F000101} + static_cast<uint32_t>(i % 250); };
  std::vector<Slot> slots(n);
  for (size_t i = 0; i < n; ++i) {
    slots[i].fd = connect_nonblocking(port, source(i));
    ++connects;
  }
  const uint8_t head[] = {0x16, 0x03, 0x01, 0x02, 0x00};
  constexpr int kTicks = 500;  // of 10 ms: 5 s
  for (int tick = 0; !stop; ++tick) {
    const auto next = Clock::now() + 10ms;
    for (size_t i = static_cast<size_t>(tick % kTicks); i < n; i += kTicks) {
      Slot& s = slots[i];
      if (s.fd >= 0) {
        uint8_t buf[256];
        const ssize_t r = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != ENOTCONN)) {
          close(s.fd);
          s.fd = -1;
        }
      }
      if (s.fd < 0) {
        s = {connect_nonblocking(port, source(i)), 0};
        ++connects;
        continue;
      }
      const uint8_t b = s.sent < sizeof head ? head[s.sent] : 0x01;
      if (send(s.fd, &b, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++s.sent;
    }
    std::this_thread::sleep_until(next);
  }
  for (auto& s : slots)
    if (s.fd >= 0) close(s.fd);
}

// One host's sockets: each connects again as soon as the server closes it (or its connect fails).
void one_host(uint16_t port, size_t n, std::atomic<bool>& stop, std::atomic<uint64_t>& connects) {
  constexpr uint32_t kHost = 0x7F000002;  // 127.0.0.2
  std::vector<pollfd> fds(n);
  for (auto& p : fds) {
    p = {connect_nonblocking(port, kHost), POLLIN, 0};
    ++connects;
  }
  while (!stop) {
    if (poll(fds.data(), fds.size(), 10) < 0 && errno != EINTR) die("poll");
    for (auto& p : fds) {
      if (p.fd >= 0) {
        if (p.revents == 0) continue;
        uint8_t buf[256];
        const ssize_t r = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0 || (r < 0 && (errno == EAGAIN || errno == ENOTCONN))) continue;
        close(p.fd);
      }
      p = {connect_nonblocking(port, kHost), POLLIN, 0};
      ++connects;
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) close(p.fd);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
  const auto flood_for = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 30);
  const size_t host_sockets = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < n + 64) die("the descriptor limit is below " + std::to_string(n + 64));
  signal(SIGPIPE, SIG_IGN);

  lf::test::ServerHome home;
  const uint16_t port = lf::test::free_tcp_port();
  home.write_config(port);
  const std::string log_path = (home.root() / "server.log").string();
  const pid_t pid = start_server(home, log_path);
  if (!lf::test::wait_for_listener(port)) die("the server does not listen");

  auto phone = lf::test::PhoneClient::connect_when_ready(port);
  if (!phone) die("connect: " + phone.error().text);
  if (!phone->request(lf::test::hello(lf::test::DeviceId{0x42}, "bench"))) die("hello");
  std::string pin;
  for (int i = 0; i < 100 && pin.empty(); ++i) {
    const std::string log = read_all(log_path);
    const auto at = log.find("type the PIN ");
    if (at != std::string::npos && log.size() >= at + 19) pin = log.substr(at + 13, 6);
    if (pin.empty()) std::this_thread::sleep_for(50ms);
  }
  auto paired = phone->request(lf::test::pair_pin(pin));
  if (!paired || paired->kind != lf::MessageKind::Paired || paired->payload.size() != 32) die("pairing");
  lf::test::Token token;
  std::copy(paired->payload.begin(), paired->payload.end(), token.begin());

  std::this_thread::sleep_for(2s);
  const long idle_rss = status_field(pid, "VmRSS");
  const long idle_threads = status_field(pid, "Threads");
  const size_t log_before = read_all(log_path).size();
  const auto flood_start = Clock::now();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> connects{0};
  std::atomic<long> max_rss{0}, max_threads{0};
  std::thread flood(trickle, port, n, std::ref(stop), std::ref(connects));
  std::thread sampler([&] {
    while (!stop) {
      max_rss = std::max(max_rss.load(), status_field(pid, "VmRSS"));
      max_threads = std::max(max_threads.load(), status_field(pid, "Threads"));
      std::this_thread::sleep_for(250ms);
    }
  });

  // Pings from the paired phone all through the flood, after its first 5 s.
  std::this_thread::sleep_for(5s);
  std::vector<double> rtt_ms;
  const auto flood_end = Clock::now() + flood_for - 5s;
  uint32_t seq = 0;
  while (Clock::now() < flood_end) {
    const auto t0 = Clock::now();
    auto pong = phone->request(lf::test::ping(++seq));
    if (!pong || pong->kind != lf::MessageKind::Pong) die("ping during the flood");
    rtt_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(5ms);
  }
  const std::string log_during_text = read_all(log_path).substr(log_before);
  const double during_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();
  const size_t log_during = log_during_text.size();
  const auto lines_during = std::count(log_during_text.begin(), log_during_text.end(), '\n');
  stop = true;
  flood.join();
  sampler.join();

  // Strangers that still hold a slot leave at once (their sockets closed) or at their deadline.
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(1s);
    if (!phone->request(lf::test::ping(++seq))) die("ping after the flood");
  }
  const long after_rss = status_field(pid, "VmRSS");
  const long after_threads = status_field(pid, "Threads");

  // One host floods; the phone connects from another address once a second.
  std::atomic<bool> host_stop{false};
  std::atomic<uint64_t> host_connects{0};
  const size_t host_log_before = read_all(log_path).size();
  const auto host_start = Clock::now();
  std::thread host(one_host, port, host_sockets, std::ref(host_stop), std::ref(host_connects));
  std::this_thread::sleep_for(2s);
  std::vector<double> got_in_ms;
  int tries = 0;
  for (auto next = Clock::now(), end = Clock::now() + flood_for - 2s; next < end; next += 1s) {
    std::this_thread::sleep_until(next);
    ++tries;
    const auto t0 = Clock::now();
    auto visit = lf::test::PhoneClient::connect(port, 5s);
    if (!visit || !visit->authenticate(lf::test::DeviceId{0x42}, "bench", token)) continue;
    auto pong = visit->request(lf::test::ping(++seq));
    if (!pong || pong->kind != lf::MessageKind::Pong) continue;
    got_in_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  const std::string host_log = read_all(log_path).substr(host_log_before);
  const double host_seconds = std::chrono::duration<double>(Clock::now() - host_start).count();
  host_stop = true;
  host.join();
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  std::printf("flood: %zu trickling connections from 250 addresses for %lld s, %llu connects made\n", n,
              static_cast<long long>(flood_for.count()), static_cast<unsigned long long>(connects.load()));
  std::printf("ping of the paired phone: %zu round trips, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              rtt_ms.size(), percentile(rtt_ms, 0.50), percentile(rtt_ms, 0.99), percentile(rtt_ms, 1.0));
  std::printf("server resident size: idle %.1f MB, flood max %.1f MB, after %.1f MB\n", idle_rss / 1024.0,
              max_rss.load() / 1024.0, after_rss / 1024.0);
  std::printf("server threads: idle %ld, flood max %ld, after %ld\n", idle_threads, max_threads.load(),
              after_threads);
  std::printf("log written during the flood: %zu bytes, %ld lines (%.0f bytes/s, %.1f lines/s)\n", log_during,
              static_cast<long>(lines_during), static_cast<double>(log_during) / during_seconds,
              static_cast<double>(lines_during) / during_seconds);
  std::printf("one host: %zu sockets from 127.0.0.2 for %lld s, %llu connects made\n", host_sockets,
              static_cast<long long>(flood_for.count()),
              static_cast<unsigned long long>(host_connects.load()));
  std::printf("log written meanwhile: %.1f lines/s\n",
              static_cast<double>(std::count(host_log.begin(), host_log.end(), '\n')) / host_seconds);
  std::printf(
      "paired phone from 127.0.0.1: %zu of %d connects got in (Hello, Auth, Ping), p50 %.1f ms, max %.1f "
      "ms\n",
      got_in_ms.size(), tries, percentile(got_in_ms, 0.50), percentile(got_in_ms, 1.0));
  return 0;
}
