// Ping -> Pong round trips over loopback TLS through the real session, beside a bare OpenSSL
// echo pair on the same machine in the same run; prints p50 and p99 of each and their ratio.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/phone_session.h"
#include "net/tls_stream.h"
#include "store/tls_identity.h"

namespace {

// Both benchmarks are fixed at exactly this many timed iterations, so each latency vector ends up
// with kRoundTrips samples. The warm-up trips in measure are not recorded.
constexpr int kRoundTrips = 10000;
// round_trip expects a reply of the same 7 bytes, with the kind at offset 2 changed from 32 to 33.
constexpr uint8_t kPing[7] = {5, 0, 32, 1, 2, 3, 4};  // length 5, kind Ping, 4 bytes

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "ping_bench: %s\n", what.c_str());
  std::exit(1);
}

// This turns off Nagle's algorithm on each end, so every small TLS record leaves at once instead
// of waiting for an ACK. The result of setsockopt is ignored.
void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A loopback listener on a free port; serve() runs on its own thread for one connection.
int listen_loopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel for any free port. getsockname then reads back the port it
  // chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) die("listen");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Any failure in the constructor exits through die, so the destructor only ever frees a fully
// built client.
struct Client {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;

  explicit Client(uint16_t port) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // self-signed; the phone pins the fingerprint
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
    no_delay(fd);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // The handshake completes here, before measure starts timing.
    if (SSL_connect(ssl) != 1) die("client handshake");
  }
  ~Client() {
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
  }
  void round_trip() {
    if (SSL_write(ssl, kPing, sizeof kPing) != sizeof kPing) die("client write");
    uint8_t back[sizeof kPing];
    size_t got = 0;
    // A single SSL_read may return fewer bytes than requested, so reads repeat until all 7 bytes
    // have arrived. A result of zero or less is fatal.
    while (got < sizeof back) {
      const int n = SSL_read(ssl, back + got, static_cast<int>(sizeof back - got));
      if (n <= 0) die("client read");
      got += static_cast<size_t>(n);
    }
    // Only the kind byte is checked, not the payload.
    if (back[2] != 33) die("not a Pong");
  }
};

// The bare pair: OpenSSL reads the 7 bytes and writes the same frame back with kind Pong.
void bare_echo_server(SSL_CTX* ctx, int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  no_delay(fd);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    uint8_t buf[sizeof kPing];
    // This serves one connection until a read fails, which happens when measure destroys its
    // Client. The goto leaves both loops at once.
    for (;;) {
      size_t got = 0;
      while (got < sizeof buf) {
        const int n = SSL_read(ssl, buf + got, static_cast<int>(sizeof buf - got));
        if (n <= 0) goto done;
        got += static_cast<size_t>(n);
      }
      // Offset 2 is the kind byte, and changing 32 to 33 turns the Ping into a Pong.
      buf[2] = 33;
      if (SSL_write(ssl, buf, sizeof buf) != sizeof buf) break;
    }
  }
done:
  SSL_free(ssl);
  close(fd);
}

// The server's own path: socket options as a connection sets them, TlsStream, phone_session.
void session_server(const lf::TlsServerConfig& config, lf::SharedState& shared, int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  no_delay(fd);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The server side of the TLS handshake. A failure here ends the whole program.
  auto stream = lf::TlsStream::accept(config, fd);
  if (!stream) die("server stream: " + stream.error().text);
  // The session runs until the client disconnects, and its result is discarded. Returning from
  // here is what lets measure's join finish.
  lf::ConnectionContext context;
  (void)lf::phone_session(*stream, shared, context, 1);
}

struct Percentiles {
  double p50_us = 0, p99_us = 0;
};
// measure fills this under the keys "bare" and "session", and main reads it after all benchmarks
// have run.
std::map<std::string, Percentiles> results;

// The index is floor(q*n), clamped to n-1. With 10000 samples, p50 is element 5000 of the sorted
// copy and p99 is element 9900.
Percentiles percentiles(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<size_t>(q * static_cast<double>(us.size())))];
  };
  return {at(0.50), at(0.99)};
}

lf::TlsServerConfig& server_config() {
  // This static is built once on first use, so both servers use the same self-signed identity. It
  // is built on the server thread while the client waits in its handshake, which is before any
  // timing starts.
  static lf::TlsServerConfig config = [] {
    auto id = lf::generate_tls_identity("localhost");
    if (!id) die(id.error().text);
    auto cfg = lf::build_tls_server_config(id->cert_der, id->key_der);
    if (!cfg) die(cfg.error().text);
    return *cfg;
  }();
  return config;
}

void measure(benchmark::State& state, const std::string& name, const std::function<void(int)>& serve) {
  uint16_t port = 0;
  const int listener = listen_loopback(port);
  std::thread server(serve, listener);
  std::vector<double> us;
  us.reserve(kRoundTrips);
  {
    Client client(port);
    // The warm-up trips are untimed and are not added to us.
    for (int i = 0; i < 200; ++i) client.round_trip();  // warm-up
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      client.round_trip();
      const auto t1 = std::chrono::steady_clock::now();
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  }
  server.join();
  close(listener);
  const Percentiles p = percentiles(us);
  results[name] = p;
  state.counters["p50_us"] = p.p50_us;
  state.counters["p99_us"] = p.p99_us;
}

void BM_BareOpenSslEcho(benchmark::State& state) {
  // get() supplies the SSL_CTX that bare_echo_server requires, so the bare pair uses the session's
  // own certificate and key.
  measure(state, "bare", [](int listener) { bare_echo_server(server_config().get(), listener); });
}

void BM_SessionPingPong(benchmark::State& state) {
  measure(state, "session", [](int listener) {
    // Each run gets a fresh SharedState, so no state from earlier runs carries into the session.
    lf::SharedState shared;
    session_server(server_config(), shared, listener);
  });
}

BENCHMARK(BM_BareOpenSslEcho)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionPingPong)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The comparison is printed only when both benchmarks ran. A benchmark filter can leave one of
  // them out.
  if (results.count("bare") && results.count("session")) {
    const auto& b = results["bare"];
    const auto& s = results["session"];
    std::printf("\nPing->Pong over loopback TLS, %d round trips each\n", kRoundTrips);
    std::printf("  bare OpenSSL echo: p50 %.1f us, p99 %.1f us\n", b.p50_us, b.p99_us);
    std::printf("  phone session:     p50 %.1f us, p99 %.1f us\n", s.p50_us, s.p99_us);
    // A ratio above 1 means the session path is slower than bare OpenSSL at that percentile.
    std::printf("  ratio:             p50 %.2fx, p99 %.2fx\n", s.p50_us / b.p50_us, s.p99_us / b.p99_us);
  }
  return 0;
}
