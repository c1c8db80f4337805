// PIN guessing at the attacker's best rate: connections that send Hello and then pipelined
// PairPin guesses as fast as the session answers, through the real session. Prints the
// replies per second and the PINs actually checked per second, for one connection and for
// several at once (each case on its own server state, run side by side).
//
// Usage: pin_bench [seconds (default 35: the first pause and the next round of checks)]

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/phone_session.h"
#include "protocol/frame.h"
#include "store/log.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "support/socket_pair_stream.h"

namespace lf {
namespace {

struct Tally {
  std::atomic<uint64_t> wrong{0}, too_many{0}, paired{0};
};

std::vector<uint8_t> frame_bytes(uint8_t kind, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out{static_cast<uint8_t>((payload.size() + 1) & 0xff),
                           static_cast<uint8_t>((payload.size() + 1) >> 8), kind};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct Outcome {
  int connections;
  double seconds;
  uint64_t replies, checked, pauses;
};

Outcome attack(int connections, std::chrono::seconds length, const std::filesystem::path& dir) {
  SharedState shared;
  shared.state.config_dir = dir;
  shared.state.pin = new_pin();
  shared.state.pin_created = shared.state.qr_created = MonoClock::now();
  Tally tally;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::vector<int> client_fds;
  for (int c = 0; c < connections; ++c) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    const int fd = fds[1];
    client_fds.push_back(fd);
    threads.emplace_back([&shared, s = SocketPairStream(fds[0]), c]() mutable {
      InputSlot input;
      (void)phone_session(s, shared, input, static_cast<uint64_t>(c + 1));
    });
    // The guesser: Hello, then guesses as fast as the socket takes them.
    threads.emplace_back([fd, c, &stop] {
      std::vector<uint8_t> hello{1, 0};
      for (int i = 0; i < 16; ++i) hello.push_back(static_cast<uint8_t>(c * 16 + i));
      hello.push_back(1);
      hello.push_back('x');
      std::vector<uint8_t> out = frame_bytes(MessageKind::Hello, hello);
      (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      uint32_t guess = static_cast<uint32_t>(c) * 250000;
      while (!stop) {
        std::vector<uint8_t> batch;
        for (int i = 0; i < 64; ++i) {
          char digits[8];
          std::snprintf(digits, sizeof digits, "%06u", guess++ % 1000000);
          const std::vector<uint8_t> f =
              frame_bytes(MessageKind::PairPin, std::vector<uint8_t>(digits, digits + 6));
          batch.insert(batch.end(), f.begin(), f.end());
        }
        if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) return;
      }
    });
    // The reader: counts the answers.
    threads.emplace_back([fd, &tally] {
      SocketPairStream in(::dup(fd));
      for (;;) {
        auto f = read_frame(in);
        if (!f) return;
        if (f->kind == MessageKind::Paired) ++tally.paired;
        if (f->kind != MessageKind::Error || f->payload.empty()) continue;
        if (f->payload[0] == ErrorCode::WrongPin) ++tally.wrong;
        if (f->payload[0] == ErrorCode::TooManyTries) ++tally.too_many;
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(start + length);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t pauses = 0;
  {
    std::lock_guard lock(shared.log_lock);
    for (const auto& line : shared.log_lines) pauses += line.starts_with("Too many PIN attempts");
  }
  const uint64_t wrong = tally.wrong, too_many = tally.too_many, paired = tally.paired;
  stop = true;
  for (int fd : client_fds) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : threads) t.join();
  for (int fd : client_fds) ::close(fd);
  // Each pause begins with a checked fifth wrong PIN, answered TooManyTries.
  return {connections, seconds, wrong + too_many + paired, wrong + pauses + paired, pauses};
}

}  // namespace
}  // namespace lf

int main(int argc, char** argv) {
  setenv("LANTERNFIG_LANG", "en", 1);
  const auto length = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 35);
  const auto dir = std::filesystem::temp_directory_path() / ("pin_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "1");
  std::filesystem::create_directories(dir / "4");
  lf::Outcome one{}, four{};
  std::thread a([&] { one = lf::attack(1, length, dir / "1"); });
  std::thread b([&] { four = lf::attack(4, length, dir / "4"); });
  a.join();
  b.join();
  std::filesystem::remove_all(dir);
  std::printf("\n%-12s %8s %12s %10s %8s %12s\n", "connections", "seconds", "replies/s", "checked", "pauses",
              "checked/s");
  for (const auto& r : {one, four})
    std::printf("%-12d %8.1f %12.0f %10llu %8llu %12.3f\n", r.connections, r.seconds,
                static_cast<double>(r.replies) / r.seconds, static_cast<unsigned long long>(r.checked),
                static_cast<unsigned long long>(r.pauses), static_cast<double>(r.checked) / r.seconds);
  return 0;
}
