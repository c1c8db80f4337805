// The real server under a flood of strangers: N connections that each trickle one byte of a
// ClientHello every 5 s (reconnecting whenever the server closes them), while a paired phone
// pings. Prints the phone's Ping round trip (p50, p99, max), the server's resident size and
// thread count idle, during and after the flood, and how much log it wrote meanwhile.
//
// Usage: flood_bench [connections (default 5000)] [flood seconds (default 30)]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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

int connect_nonblocking(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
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
  std::vector<Slot> slots(n);
  for (auto& s : slots) {
    s.fd = connect_nonblocking(port);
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
        s = {connect_nonblocking(port), 0};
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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
  const auto flood_for = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 30);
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
  if (!paired || paired->kind != lf::MessageKind::Paired) die("pairing");

  std::this_thread::sleep_for(2s);
  const long idle_rss = status_field(pid, "VmRSS");
  const long idle_threads = status_field(pid, "Threads");
  const size_t log_before = read_all(log_path).size();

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
  const size_t log_during = read_all(log_path).size() - log_before;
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
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  std::printf("flood: %zu trickling connections for %lld s, %llu connects made\n", n,
              static_cast<long long>(flood_for.count()), static_cast<unsigned long long>(connects.load()));
  std::printf("ping of the paired phone: %zu round trips, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              rtt_ms.size(), percentile(rtt_ms, 0.50), percentile(rtt_ms, 0.99), percentile(rtt_ms, 1.0));
  std::printf("server resident size: idle %.1f MB, flood max %.1f MB, after %.1f MB\n", idle_rss / 1024.0,
              max_rss.load() / 1024.0, after_rss / 1024.0);
  std::printf("server threads: idle %ld, flood max %ld, after %ld\n", idle_threads, max_threads.load(),
              after_threads);
  std::printf("log written during the flood: %zu bytes (%.0f bytes/s)\n", log_during,
              static_cast<double>(log_during) / static_cast<double>((flood_for - 5s).count()));
  return 0;
}
