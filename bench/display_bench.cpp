// The real server's display connections under pressure, on one private 1920x1080 Xvfb with a still
// screen. Two parts:
// starts: 2, 4 and 8 phones start streams (1280x720, 60 fps, 8000 kbit/s, monitor 0) at the same
//   moment, each try on a fresh server; then the same with as many other phones that at that
//   moment ask for a screenshot and send a mouse move and a Ping. Counts crashes (the server
//   ended, and by which signal) and streams that did not start (StreamStarted and a first
//   VideoChunk within 10 s).
// kills: the X server killed at random moments (SIGKILL and SIGTERM in turn) while phones stream,
//   take screenshots, send input and start new streams, then started again on the same display.
//   Counts crashes and lasting hangs (a screenshot, a new stream's two pictures and a Pong after a
//   move not all working within 10 s of the restart); prints the time from each restart until all
//   three work (goal: 2 s) and from each kill until each open stream's connection ended (goal: 1 s).
//
// Usage: display_bench [starts|kills|all (default)] [tries per phone count (default 50)]
//                      [kills (default 100)]; `kills` alone takes the number of kills first.
// Exit status: 0 when every goal was met, 1 after a crash, a hang or a stream or reply that never
// came, 2 when only a time goal was missed. A hung server's threads (gdb) and the stderr of a
// crashed one are written to files whose names are printed.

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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire.h"
#include "support/paired_phone.h"
#include "support/phone_client.h"
#include "support/server_process.h"
#include "support/xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using namespace lf::test;
using lf::Frame;
namespace MessageKind = lf::MessageKind;
using lf::WireReader;
using lf::WireWriter;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

constexpr Ms kDeadline = 10s;  // a stream, screenshot or reply later than this never came

// ---- Ending everything on every way out -------------------------------------------------------

std::atomic<pid_t> current_server{-1};  // its process group

// The server's process group, and every Xvfb this process started.
void end_children() {
  if (const pid_t s = current_server.load(); s > 0) kill(-s, SIGKILL);
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "Xvfb") kill(child, SIGKILL);
    }
  }
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "display_bench: %s\n", what.c_str());
  end_children();
  std::_Exit(1);
}

const sigset_t& ending_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&s, sig);
    return s;
  }();
  return set;
}

// The ending signals wait for one thread, which ends the children first. What this process
// starts gets the default mask and SIGPIPE back.
void catch_ending_signals() {
  pthread_sigmask(SIG_BLOCK, &ending_signals(), nullptr);
  pthread_atfork(nullptr, nullptr, [] {
    sigprocmask(SIG_UNBLOCK, &ending_signals(), nullptr);
    signal(SIGPIPE, SIG_DFL);
  });
  std::thread([] {
    int sig = 0;
    sigwait(&ending_signals(), &sig);
    std::fprintf(stderr, "display_bench: ended by signal %d\n", sig);
    end_children();
    std::_Exit(128 + sig);
  }).detach();
}

// ---- Small helpers --------------------------------------------------------------------------

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string p50_max(const std::vector<double>& v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "p50 %.0f ms, max %.0f ms", percentile(v, 0.5), percentile(v, 1.0));
  return buf;
}

// How the process ended ("signal 11 (Segmentation fault)", "exit 3"), without reaping it; nothing
// while it runs.
std::optional<std::string> how_ended(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
    return std::nullopt;
  if (info.si_code == CLD_EXITED) return "exit " + std::to_string(info.si_status);
  return "signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")" +
         (info.si_code == CLD_DUMPED ? ", core dumped" : "");
}

std::string save(const std::string& what, const std::string& text) {
  static int n = 0;
  const std::string path =
      "/tmp/display_bench-" + std::to_string(getpid()) + "-" + std::to_string(++n) + "-" + what + ".txt";
  std::ofstream(path) << text;
  return path;
}

// The threads of a server that stopped answering.
std::string backtrace_of(pid_t pid) {
  const std::string path = "/tmp/display_bench-" + std::to_string(getpid()) + "-gdb-" + std::to_string(pid);
  const std::string cmd =
      "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' >" + path + ".txt 2>&1 </dev/null";
  (void)std::system(cmd.c_str());
  return path + ".txt";
}

lf::test::DeviceId device(uint8_t n) {
  DeviceId id{};
  id.fill(n);
  return id;
}

Frame start_stream_720p() {
  return {MessageKind::StartStream, WireWriter().u16(1280).u16(720).u8(60).u16(8000).u8(0).u8(0).take()};
}

Frame screenshot_request() {
  return {MessageKind::Screenshot, WireWriter().u16(320).u16(180).u8(60).take()};
}

void set_read_timeout(PhoneClient& phone, Ms timeout) {
  timeout = std::max(timeout, Ms(1));
  const timeval tv{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  setsockopt(phone.tls().fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Ms left_until(Clock::time_point deadline) {
  return std::max(Ms(0), std::chrono::duration_cast<Ms>(deadline - Clock::now()));
}

// The devices paired once with the bench's server home; a fresh server on the same home knows them.
struct Devices {
  ServerHome home;
  uint16_t port = 0;
  std::map<uint8_t, Token> tokens;

  std::optional<PhoneClient> login(uint8_t n, Ms timeout = kDeadline) const {
    auto phone = PhoneClient::connect(port, timeout);
    if (!phone || !phone->authenticate(device(n), "Phone " + std::to_string(n), tokens.at(n)))
      return std::nullopt;
    return std::move(*phone);
  }
};

// Logs the slot's phone in when it has none; false when that fails.
bool logged_in(std::optional<PhoneClient>& slot, const Devices& devices, uint8_t n, Ms timeout) {
  if (!slot)
    if (auto phone = devices.login(n, timeout)) slot.emplace(std::move(*phone));
  return slot.has_value();
}

ServerOptions on_display(const lf::XvfbDisplay& xvfb) {
  ServerOptions options;
  options.env.emplace_back("DISPLAY", xvfb.name());
  return options;
}

void pair_devices(Devices& devices, const lf::XvfbDisplay& xvfb, int count) {
  devices.port = free_tcp_port();
  devices.home.write_config(devices.port);
  ServerProcess server(devices.home, on_display(xvfb));
  current_server = server.pid();
  if (!server.wait_for_line("PIN:")) die("the server did not start: " + server.stderr_text());
  for (int i = 1; i <= count; ++i) {
    auto phone = PhoneClient::connect_when_ready(devices.port);
    if (!phone) die("connect: " + phone.error().text);
    const auto n = static_cast<uint8_t>(i);
    auto token = pair_by_logged_pin(*phone, server, device(n), "Phone " + std::to_string(n));
    if (!token) die("pairing: " + token.error().text);
    devices.tokens[n] = *token;
  }
}

// Reads a stream until StreamStarted and `pictures` whole pictures came (with 0, its first
// VideoChunk); false when the deadline passes, the server refuses or the connection ends first.
// `first` gets the moment the first picture was whole.
bool stream_runs(PhoneClient& phone, Clock::time_point deadline, int pictures,
                 Clock::time_point* first = nullptr) {
  bool started = false;
  int whole = 0;
  while (Clock::now() < deadline) {
    set_read_timeout(phone, left_until(deadline));
    auto frame = phone.receive();
    if (!frame) return false;
    if (frame->kind == MessageKind::StreamStarted) {
      started = true;
      continue;
    }
    if (frame->kind != MessageKind::VideoChunk) {
      if (frame->kind == MessageKind::CursorPosition || frame->kind == MessageKind::AudioChunk) continue;
      return false;
    }
    if (!started) return false;
    if (pictures == 0) return true;
    WireReader r(frame->payload);
    (void)r.u32();
    const uint16_t index = *r.u16();
    const uint16_t count = *r.u16();
    if (index + 1 != count) continue;
    if (whole == 0 && first) *first = Clock::now();
    if (++whole >= pictures) return true;
  }
  return false;
}

// Reads the replies to a Screenshot (and to a Ping sent after it, when `ping` is given): whether
// the screenshot's last piece and the Pong came before the deadline.
struct Replies {
  bool screenshot = false;
  bool pong = false;
};

Replies read_replies(PhoneClient& phone, Clock::time_point deadline, std::optional<uint32_t> ping) {
  Replies got;
  bool shot_done = false;
  while ((!shot_done || (ping && !got.pong)) && Clock::now() < deadline) {
    set_read_timeout(phone, left_until(deadline));
    auto frame = phone.receive();
    if (!frame) break;
    if (frame->kind == MessageKind::Pong && ping && frame->payload == pong(*ping).payload) {
      got.pong = true;
    } else if (frame->kind == MessageKind::ScreenshotChunk && !shot_done) {
      WireReader r(frame->payload);
      (void)r.u32();
      const uint16_t index = *r.u16();
      const uint16_t count = *r.u16();
      if (index + 1 >= count) got.screenshot = shot_done = true;
    } else if (!shot_done) {
      shot_done = true;  // an Error in the screenshot's place
    }
  }
  return got;
}

bool screenshot_arrives(PhoneClient& phone, Clock::time_point deadline) {
  return phone.send(screenshot_request()) && read_replies(phone, deadline, std::nullopt).screenshot;
}

bool input_answered(PhoneClient& phone, uint32_t n, Clock::time_point deadline) {
  if (!phone.send(lf::test::mouse_move(3, 2)) || !phone.send(ping(n))) return false;
  set_read_timeout(phone, left_until(deadline));
  auto reply = phone.receive();
  return reply && reply->kind == MessageKind::Pong && reply->payload == pong(n).payload;
}

// ---- Part `starts` ------------------------------------------------------------------------------

struct StartsTally {
  int tries = 0;
  int streams = 0, unstarted = 0;
  int others = 0, shots_missing = 0, pongs_missing = 0;
  int logins_failed = 0;
  std::map<std::string, int> crashes;  // how the server ended → tries
  std::vector<double> first_chunk_ms;
  bool failed() const {
    return unstarted || shots_missing || pongs_missing || logins_failed || !crashes.empty();
  }
};

void one_start_try(const Devices& devices, const lf::XvfbDisplay& xvfb, int phones, bool mixed,
                   StartsTally& tally) {
  ++tally.tries;
  ServerProcess server(devices.home, on_display(xvfb));
  current_server = server.pid();
  const auto crashed = [&](const char* when) {
    auto how = how_ended(server.pid());
    if (!how) return false;
    server.wait_exit(2s);
    ++tally.crashes[*how];
    std::printf("  try %d: the server ended %s: %s; stderr in %s\n", tally.tries, when, how->c_str(),
                save("stderr", server.stderr_text()).c_str());
    return true;
  };
  if (!server.wait_for_line("PIN:") || !wait_for_listener(devices.port)) {
    if (!crashed("while starting")) die("the server did not start: " + server.stderr_text());
    return;
  }
  std::vector<PhoneClient> streaming, others;
  for (int i = 0; i < phones; ++i) {
    if (auto p = devices.login(static_cast<uint8_t>(1 + i))) streaming.push_back(std::move(*p));
    if (!mixed) continue;
    if (auto p = devices.login(static_cast<uint8_t>(9 + i))) others.push_back(std::move(*p));
  }
  tally.logins_failed += phones * (mixed ? 2 : 1) - static_cast<int>(streaming.size() + others.size());

  std::latch go(static_cast<ptrdiff_t>(streaming.size() + others.size()));
  std::atomic<int> served = 0, shots = 0, pongs = 0;
  std::mutex times_lock;
  std::vector<std::thread> threads;
  for (PhoneClient& phone : streaming) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      const auto t0 = Clock::now();
      if (!phone.send(start_stream_720p()) || !stream_runs(phone, t0 + kDeadline, 0)) return;
      ++served;
      std::lock_guard lock(times_lock);
      tally.first_chunk_ms.push_back(ms_between(t0, Clock::now()));
    });
  }
  uint32_t seq = 0;
  for (PhoneClient& phone : others) {
    threads.emplace_back([&, n = ++seq] {
      go.arrive_and_wait();
      const auto t0 = Clock::now();
      if (!phone.send(screenshot_request()) || !phone.send(lf::test::mouse_move(5, -3)) ||
          !phone.send(ping(n)))
        return;
      const Replies got = read_replies(phone, t0 + kDeadline, n);
      shots += got.screenshot;
      pongs += got.pong;
    });
  }
  for (auto& t : threads) t.join();
  server.drain();
  tally.streams += static_cast<int>(streaming.size());
  tally.unstarted += static_cast<int>(streaming.size()) - served;
  tally.others += static_cast<int>(others.size());
  tally.shots_missing += static_cast<int>(others.size()) - shots;
  tally.pongs_missing += static_cast<int>(others.size()) - pongs;
  if (crashed("during the starts")) return;
  // The streams end with their connections: the server must outlive that too.
  streaming.clear();
  others.clear();
  std::this_thread::sleep_for(300ms);
  server.drain();
  crashed("after the phones left");
}

bool run_starts(const Devices& devices, const lf::XvfbDisplay& xvfb, int tries) {
  bool ok = true;
  for (bool mixed : {false, true}) {
    std::printf("starts%s: %d tries per count, a fresh server each try\n",
                mixed ? " with as many phones taking a screenshot and sending a move + Ping" : "", tries);
    for (int phones : {2, 4, 8}) {
      StartsTally tally;
      for (int i = 0; i < tries; ++i) one_start_try(devices, xvfb, phones, mixed, tally);
      int crashes = 0;
      std::string how;
      for (const auto& [what, n] : tally.crashes) {
        crashes += n;
        how += (how.empty() ? " (" : ", ") + std::to_string(n) + "× " + what;
      }
      if (!how.empty()) how += ")";
      std::printf("  %d phones: crashes %d of %d tries%s; streams not started %d of %d; first chunk %s",
                  phones, crashes, tally.tries, how.c_str(), tally.unstarted, tally.streams,
                  p50_max(tally.first_chunk_ms).c_str());
      if (mixed)
        std::printf("; screenshots missing %d, Pongs missing %d of %d", tally.shots_missing,
                    tally.pongs_missing, tally.others);
      if (tally.logins_failed) std::printf("; logins failed %d", tally.logins_failed);
      std::printf("\n");
      std::fflush(stdout);
      ok = ok && !tally.failed();
    }
  }
  return ok;
}

// ---- Part `kills` -----------------------------------------------------------------------------

// The running server, its output read all the time so that its log never blocks it.
class KeptServer {
 public:
  KeptServer(const Devices& devices, const lf::XvfbDisplay& xvfb) : devices_(devices), xvfb_(xvfb) {
    start();
    reader_ = std::thread([this] {
      while (!stop_) {
        {
          std::lock_guard lock(lock_);
          if (server_) server_->drain();
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~KeptServer() {
    stop_ = true;
    reader_.join();
  }
  pid_t pid() {
    std::lock_guard lock(lock_);
    return server_->pid();
  }
  // A new server in place of one that ended or hung; false when it does not come up.
  bool start() {
    std::lock_guard lock(lock_);
    server_.reset();
    server_.emplace(devices_.home, on_display(xvfb_));
    current_server = server_->pid();
    return server_->wait_for_line("PIN:").has_value() && wait_for_listener(devices_.port);
  }
  // How it ended, with its stderr saved.
  std::optional<std::string> ended() {
    auto how = how_ended(pid());
    if (!how) return how;
    std::lock_guard lock(lock_);
    server_->wait_exit(2s);
    return *how + "; stderr in " + save("stderr", server_->stderr_text());
  }

 private:
  const Devices& devices_;
  const lf::XvfbDisplay& xvfb_;
  std::mutex lock_;
  std::optional<ServerProcess> server_;
  std::atomic<bool> stop_ = false;
  std::thread reader_;
};

// What phones keep doing all through the kills, each on its own device and connection, logging in
// again whenever the connection breaks.
class Background {
 public:
  explicit Background(const Devices& devices) : devices_(devices) {
    threads_.emplace_back([this] { keep_moving(1); });
    threads_.emplace_back([this] { keep_taking_screenshots(2); });
    threads_.emplace_back([this] { keep_starting_streams(3); });
  }
  ~Background() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  std::atomic<int> moves = 0, pongs = 0, shots = 0, shots_refused = 0, streams = 0, streams_refused = 0,
                   logins = 0;

 private:
  void keep_moving(uint8_t n) {
    std::optional<PhoneClient> phone;
    uint32_t seq = 0;
    while (!stop_) {
      if (!logged_in(n, phone)) continue;
      bool ok = phone->send(lf::test::mouse_move(seq % 2 ? 1 : -1, 1)).has_value();
      ++moves;
      if (ok && ++seq % 10 == 0) {
        ok = input_answered(*phone, seq, Clock::now() + kDeadline);
        pongs += ok;
      }
      if (!ok) phone.reset();
      std::this_thread::sleep_for(5ms);
    }
  }
  void keep_taking_screenshots(uint8_t n) {
    std::optional<PhoneClient> phone;
    while (!stop_) {
      if (!logged_in(n, phone)) continue;
      if (!phone->send(screenshot_request())) {
        phone.reset();
        continue;
      }
      const Replies got = read_replies(*phone, Clock::now() + kDeadline, std::nullopt);
      ++(got.screenshot ? shots : shots_refused);
      std::this_thread::sleep_for(10ms);
    }
  }
  void keep_starting_streams(uint8_t n) {
    std::mt19937 random(n);
    while (!stop_) {
      std::optional<PhoneClient> phone;
      if (!logged_in(n, phone)) continue;
      const bool ran = phone->send(start_stream_720p()) && stream_runs(*phone, Clock::now() + 3s, 1);
      ++(ran ? streams : streams_refused);
      if (ran) (void)stream_runs(*phone, Clock::now() + Ms(random() % 1000), 1000);  // open a while longer
      phone.reset();
      std::this_thread::sleep_for(Ms(random() % 200));
    }
  }
  bool logged_in(uint8_t n, std::optional<PhoneClient>& phone) {
    if (phone) return true;
    ++logins;
    if (::logged_in(phone, devices_, n, 5s)) return true;
    std::this_thread::sleep_for(50ms);
    return false;
  }

  const Devices& devices_;
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> threads_;
};

// A stream that runs through a kill; its reader notes when the connection ended.
class ThroughStream {
 public:
  // Started and showing its first picture, or nothing.
  static std::unique_ptr<ThroughStream> open(const Devices& devices, uint8_t n) {
    auto phone = devices.login(n);
    if (!phone || !phone->send(start_stream_720p()) || !stream_runs(*phone, Clock::now() + kDeadline, 1))
      return nullptr;
    return std::unique_ptr<ThroughStream>(new ThroughStream(std::move(*phone)));
  }
  ~ThroughStream() {
    ::shutdown(phone_.tls().fd(), SHUT_RDWR);
    reader_.join();
  }
  std::optional<Clock::time_point> ended_at() const {
    if (!ended_) return std::nullopt;
    return ended_at_;
  }

 private:
  explicit ThroughStream(PhoneClient phone) : phone_(std::move(phone)) {
    set_read_timeout(phone_, 60s);
    reader_ = std::thread([this] {
      while (phone_.receive()) {
      }
      ended_at_ = Clock::now();
      ended_ = true;
    });
  }
  PhoneClient phone_;
  Clock::time_point ended_at_;
  std::atomic<bool> ended_ = false;
  std::thread reader_;
};

struct Recovery {
  std::optional<double> shot_ms, stream_ms, input_ms;
  std::optional<double> first_picture_ms;  // of the stream that gave two
};

// From the restart on: a screenshot, a new stream's two pictures and a Pong after a move, each
// tried again until it works or the deadline passes.
Recovery recover(const Devices& devices, std::optional<PhoneClient>& shooter,
                 std::optional<PhoneClient>& mover, uint32_t& pings, Clock::time_point restarted) {
  const auto deadline = restarted + kDeadline;
  Recovery got;
  const auto until_it_works = [&](std::optional<double>& at, auto attempt) {
    while (!at && Clock::now() < deadline) {
      if (attempt()) {
        at = ms_between(restarted, Clock::now());
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
  };
  const auto on = [&](std::optional<PhoneClient>& phone, uint8_t n, auto use) {
    if (!logged_in(phone, devices, n, left_until(deadline) + 1ms)) return false;
    if (use(*phone)) return true;
    phone.reset();  // its reply may still come: the next try starts on a new connection
    return false;
  };
  std::thread shot([&] {
    until_it_works(got.shot_ms, [&] {
      return on(shooter, 6, [&](PhoneClient& p) { return screenshot_arrives(p, deadline); });
    });
  });
  std::thread stream([&] {
    until_it_works(got.stream_ms, [&] {
      auto phone = devices.login(8, left_until(deadline) + 1ms);
      Clock::time_point first;
      if (!phone || !phone->send(start_stream_720p()) || !stream_runs(*phone, deadline, 2, &first))
        return false;
      got.first_picture_ms = ms_between(restarted, first);
      return true;
    });
  });
  until_it_works(got.input_ms, [&] {
    return on(mover, 7, [&](PhoneClient& p) { return input_answered(p, ++pings, deadline); });
  });
  shot.join();
  stream.join();
  return got;
}

int run_kills(const Devices& devices, lf::XvfbDisplay& xvfb, int kills) {
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  KeptServer server(devices, xvfb);
  Background background(devices);
  std::optional<PhoneClient> shooter, mover;  // the recovery's checks, kept through the kills
  uint32_t pings = 0;

  int crashes = 0, hangs = 0, not_running = 0, streams_unended = 0;
  std::vector<double> recovered_ms, shot_ms, stream_ms, first_picture_ms, input_ms, ended_ms;
  std::map<int, int> by_signal;
  for (int k = 0; k < kills; ++k) {
    // Two streams that the kill meets.
    std::vector<std::unique_ptr<ThroughStream>> open;
    for (uint8_t n : {4, 5}) {
      if (auto s = ThroughStream::open(devices, n)) {
        open.push_back(std::move(s));
      } else {
        ++not_running;
      }
    }
    std::this_thread::sleep_for(Ms(random() % 1000));
    const int sig = k % 2 == 0 ? SIGKILL : SIGTERM;
    ++by_signal[sig];
    const auto killed = Clock::now();
    sig == SIGKILL ? xvfb.kill() : xvfb.stop();
    std::this_thread::sleep_for(Ms(random() % 500));  // the server without its X server a while
    if (!xvfb.restart()) die("Xvfb did not start again on " + xvfb.name());
    const auto restarted = Clock::now();
    const Recovery r = recover(devices, shooter, mover, pings, restarted);

    for (auto& s : open) {
      while (!s->ended_at() && Clock::now() < killed + kDeadline) std::this_thread::sleep_for(10ms);
      if (auto at = s->ended_at()) {
        ended_ms.push_back(ms_between(killed, *at));
      } else {
        ++streams_unended;
      }
    }
    open.clear();

    if (auto how = server.ended()) {
      ++crashes;
      std::printf("  kill %d (%s): the server ended: %s\n", k + 1, strsignal(sig), how->c_str());
      if (!server.start()) die("a new server did not start");
      shooter.reset();
      mover.reset();
      continue;
    }
    if (r.shot_ms && r.stream_ms && r.input_ms) {
      recovered_ms.push_back(std::max({*r.shot_ms, *r.stream_ms, *r.input_ms}));
      shot_ms.push_back(*r.shot_ms);
      stream_ms.push_back(*r.stream_ms);
      input_ms.push_back(*r.input_ms);
      first_picture_ms.push_back(*r.first_picture_ms);
    } else {
      ++hangs;
      std::printf("  kill %d (%s): after 10 s screenshot %s, new stream %s, input %s; threads in %s\n", k + 1,
                  strsignal(sig), r.shot_ms ? "works" : "NO", r.stream_ms ? "works" : "NO",
                  r.input_ms ? "works" : "NO", backtrace_of(server.pid()).c_str());
      if (!server.start()) die("a new server did not start");
      shooter.reset();
      mover.reset();
    }
    std::fflush(stdout);
  }

  const double recovered_max = percentile(recovered_ms, 1.0);
  const double ended_max = percentile(ended_ms, 1.0);
  std::printf(
      "kills: %d of the X server (%d SIGKILL, %d SIGTERM, 0-1 s into two streams, restart 0-0.5 s "
      "later), seed %u\n",
      kills, by_signal[SIGKILL], by_signal[SIGTERM], seed);
  std::printf("  crashes %d; lasting hangs %d\n", crashes, hangs);
  const auto over = [](const std::vector<double>& v, double limit) {
    return std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; });
  };
  std::printf(
      "  restart to screenshot + new stream's two pictures + Pong after a move: %s (goal 2 s: %s, %ld of %zu "
      "over)\n",
      p50_max(recovered_ms).c_str(), recovered_max <= 2000 && hangs == 0 ? "met" : "MISSED",
      static_cast<long>(over(recovered_ms, 2000)), recovered_ms.size());
  std::printf("    screenshot %s; new stream's second picture %s (first %s); input %s\n",
              p50_max(shot_ms).c_str(), p50_max(stream_ms).c_str(), p50_max(first_picture_ms).c_str(),
              p50_max(input_ms).c_str());
  std::printf(
      "  kill to each open stream's connection ended: %zu streams, %s (goal 1 s: %s, %ld over); not ended "
      "within 10 s %d; not running before the kill %d\n",
      ended_ms.size(), p50_max(ended_ms).c_str(),
      ended_max <= 1000 && streams_unended == 0 ? "met" : "MISSED", static_cast<long>(over(ended_ms, 1000)),
      streams_unended, not_running);
  std::printf(
      "  meanwhile: %d moves, %d Pongs, %d screenshots (%d refused), %d new streams ran (%d did not), "
      "%d logins\n",
      background.moves.load(), background.pongs.load(), background.shots.load(),
      background.shots_refused.load(), background.streams.load(), background.streams_refused.load(),
      background.logins.load());
  if (crashes || hangs || streams_unended || not_running) return 1;
  return recovered_max <= 2000 && ended_max <= 1000 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "all";
  if (part != "starts" && part != "kills" && part != "all") {
    std::fprintf(stderr,
                 "usage: display_bench [starts|kills|all] [tries (default 50)] [kills (default 100)]\n");
    return 64;
  }
  const auto number = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
  const int tries = part == "kills" ? 0 : number(2, 50);
  const int kills = part == "kills" ? number(2, 100) : number(3, 100);

  signal(SIGPIPE, SIG_IGN);
  catch_ending_signals();
  // A crashing server leaves its core beside the bench.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = core.rlim_max;
  setrlimit(RLIMIT_CORE, &core);

  lf::XvfbDisplay xvfb("1920x1080x24");
  if (!xvfb.ok()) die("Xvfb did not start");
  Devices devices;
  pair_devices(devices, xvfb, 16);

  int status = 0;
  if (part != "kills" && !run_starts(devices, xvfb, tries)) status = 1;
  if (part != "starts") {
    const int r = run_kills(devices, xvfb, kills);
    if (r == 1 || status == 0) status = r;
  }
  current_server = -1;
  return status;
}
