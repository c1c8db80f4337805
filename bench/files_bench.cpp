// File service over loopback TLS: download and upload of a 256 MiB file, beside a bare OpenSSL
// pair moving the same bytes in 4000-byte records, and the listing of a 10,000-entry folder.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/file_session.h"
#include "net/tls_stream.h"
#include "protocol/frame.h"
#include "protocol/wire.h"
#include "store/shared_state.h"
#include "store/tls_identity.h"

namespace fs = std::filesystem;

namespace {

// 256 << 20 is 268,435,456 bytes; each download, upload and bare-pair iteration moves and checks
// exactly this many bytes.
constexpr size_t kFileSize = size_t{256} << 20;
constexpr int kListingEntries = 10000;

// Prints OpenSSL's queued errors to stderr before throwing, so a failed TLS call shows its cause.
[[noreturn]] void die(const std::string& what) {
  ERR_print_errors_fp(stderr);
  throw std::runtime_error(what);
}

// One shared set of inputs for all benchmarks: a temporary home, the big file, the crowded folder,
// the server's TLS config and the client's context.
struct Fixture {
  fs::path base;
  fs::path big_file;
  fs::path many;
  lf::TlsServerConfig server_config;
  SSL_CTX* client_ctx = nullptr;

  Fixture() {
    // mkdtemp fills in the X's in place, so it needs the string's own writable buffer.
    std::string pattern = (fs::temp_directory_path() / "lf-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
    // Resolving symlinks makes base, and every path built from it and sent to the server, absolute
    // and free of links.
    base = fs::canonical(pattern);
    ::setenv("HOME", base.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base / ".local/share").c_str(), 1);
    big_file = base / "big.bin";
    {
      // A 1 MiB block written 256 times gives exactly kFileSize; the multiplicative hash keeps the
      // bytes from being constant.
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
      std::ofstream out(big_file, std::ios::binary);
      for (size_t done = 0; done < kFileSize; done += block.size()) out.write(block.data(), block.size());
    }
    many = base / "many";
    fs::create_directory(many);
    // Every tenth entry is a folder, "Folder N", and the rest are one-byte "photo_N.jpg" files,
    // giving 1,000 folders and 9,000 files. N is i * 7919 mod 100003, for example i = 1 gives
    // photo_7919 and i = 10 gives Folder 79190; 100003 is prime and i stays below it, so no two
    // names repeat.
    for (int i = 0; i < kListingEntries; ++i) {
      const std::string name = (i % 10 == 0 ? "Folder " : "photo_") + std::to_string(i * 7919 % 100003);
      if (i % 10 == 0) {
        fs::create_directory(many / name);
      } else {
        std::ofstream(many / (name + ".jpg")) << "x";
      }
    }
    // A fresh identity is made on every run; any error ends the run through die.
    auto identity = lf::generate_tls_identity("lanternfig-bench");
    if (!identity) die("identity: " + identity.error().text);
    auto config = lf::build_tls_server_config(identity->cert_der, identity->key_der);
    if (!config) die("config: " + config.error().text);
    server_config = *config;
    client_ctx = SSL_CTX_new(TLS_client_method());
    // The client skips certificate verification, so the handshake does not depend on the new
    // certificate's chain.
    SSL_CTX_set_verify(client_ctx, SSL_VERIFY_NONE, nullptr);
  }
  // remove_all takes an error_code, so a failed cleanup at exit does not throw.
  ~Fixture() {
    SSL_CTX_free(client_ctx);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

// A function-local static is built on the first call only and destroyed at program exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// A connected loopback TCP pair with the server's socket options.
std::pair<int, int> tcp_pair() {
  // The address is zero-initialised, so bind picks a free port and getsockname reads it back for
  // connect.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("listen");
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  // connect returns before accept because the backlog of one holds the finished connection.
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  const int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return {server, client};
}

// The phone's end: OpenSSL client with frame helpers.
class Client {
 public:
  // SSL_connect blocks until the handshake ends, so the server side must be running SSL_accept on
  // another thread, as Session and BM_BareTlsPair do.
  explicit Client(int fd) : fd_(fd) {
    ssl_ = SSL_new(fixture().client_ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) die("SSL_connect");
  }
  ~Client() {
    SSL_free(ssl_);
    ::close(fd_);
  }
  // SSL_write can take fewer bytes than asked, so the loop resends the rest.
  void write(const uint8_t* data, size_t n) {
    while (n > 0) {
      const int w = SSL_write(ssl_, data, static_cast<int>(n));
      if (w <= 0) die("SSL_write");
      data += w;
      n -= static_cast<size_t>(w);
    }
  }
  void read_exact(uint8_t* out, size_t n) {
    while (n > 0) {
      const int r = SSL_read(ssl_, out, static_cast<int>(n));
      if (r <= 0) die("SSL_read");
      out += r;
      n -= static_cast<size_t>(r);
    }
  }
  // A frame is a 2-byte little-endian length that counts the kind byte and the payload, then the
  // kind, then the payload; an empty payload gives {1, 0, kind}. The payload must stay under 65535
  // bytes for the length to fit.
  void send_frame(uint8_t kind, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> buf(payload.size() + 3);
    buf[0] = static_cast<uint8_t>(payload.size() + 1);
    buf[1] = static_cast<uint8_t>((payload.size() + 1) >> 8);
    buf[2] = kind;
    std::copy(payload.begin(), payload.end(), buf.begin() + 3);
    write(buf.data(), buf.size());
  }
  // Reads one frame into `payload`; gives its kind.
  uint8_t read_frame(std::vector<uint8_t>& payload) {
    // A length of 1 means an empty payload, and no body is read.
    uint8_t head[3];
    read_exact(head, 3);
    const size_t len = static_cast<size_t>(head[0]) | (static_cast<size_t>(head[1]) << 8);
    payload.resize(len - 1);
    if (len > 1) read_exact(payload.data(), len - 1);
    return head[2];
  }
  SSL* ssl() { return ssl_; }

 private:
  int fd_;
  SSL* ssl_;
};

// A string field is its 16-bit length followed by its bytes.
std::vector<uint8_t> str_field(const std::string& s) {
  lf::WireWriter w;
  w.u16(static_cast<uint16_t>(s.size())).text(s);
  return w.take();
}

// A file session on a server thread, over the server's own TLS stream.
class Session {
 public:
  // Files are allowed in the shared state before the server thread starts, and the constructor
  // returns only after the server's first FileReply carries status 0.
  Session() {
    {
      std::lock_guard lock(shared_.state_lock);
      shared_.state.config.allow_files = true;
    }
    auto [server_fd, client_fd] = tcp_pair();
    // The thread accepts TLS on its socket and runs file_session until the session returns.
    server_ = std::thread([this, server_fd] {
      auto stream = lf::TlsStream::accept(fixture().server_config, server_fd);
      if (stream) (void)lf::file_session(*stream, shared_, "bench");
    });
    client_ = std::make_unique<Client>(client_fd);
    std::vector<uint8_t> p;
    if (client_->read_frame(p) != lf::MessageKind::FileReply || p.at(0) != 0) die("file mode refused");
  }
  // Bye ends the server's session, so join can return; only then are the client and the shared
  // state destroyed.
  ~Session() {
    client_->send_frame(lf::MessageKind::Bye, {});
    server_.join();
  }
  Client& client() { return *client_; }

 private:
  lf::SharedState shared_;
  std::thread server_;
  std::unique_ptr<Client> client_;
};

// Raw OpenSSL on the server's own context. Each iteration a sender thread writes kFileSize in
// kChunkSize records while this thread reads into a 16 KiB buffer until every byte has arrived.
void BM_BareTlsPair(benchmark::State& state) {
  auto [server_fd, client_fd] = tcp_pair();
  SSL* server = SSL_new(fixture().server_config.get());
  SSL_set_fd(server, server_fd);
  std::thread accept_thread([&] {
    if (SSL_accept(server) != 1) die("SSL_accept");
  });
  Client client(client_fd);
  accept_thread.join();
  std::vector<uint8_t> out(lf::kChunkSize, 0x5a);
  std::vector<uint8_t> in(16384);
  for (auto _ : state) {
    std::thread sender([&] {
      for (size_t sent = 0; sent < kFileSize; sent += out.size()) {
        // The final record is shorter when kFileSize is not a multiple of the chunk size.
        const size_t n = std::min(out.size(), kFileSize - sent);
        if (SSL_write(server, out.data(), static_cast<int>(n)) <= 0) die("bare write");
      }
    });
    for (size_t got = 0; got < kFileSize;) {
      const int r = SSL_read(client.ssl(), in.data(), static_cast<int>(in.size()));
      if (r <= 0) die("bare read");
      got += static_cast<size_t>(r);
    }
    sender.join();
  }
  // With four iterations this reports 1 GiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  SSL_free(server);
  ::close(server_fd);
}

void BM_Download(benchmark::State& state) {
  Session session;
  std::vector<uint8_t> p;
  for (auto _ : state) {
    session.client().send_frame(lf::MessageKind::Download, str_field(fixture().big_file.string()));
    if (session.client().read_frame(p) != lf::MessageKind::DownloadHeader || p.at(0) != 0)
      die("download refused");
    // FileData frames are summed until an empty FileData frame or a frame of any other kind
    // arrives.
    size_t got = 0;
    while (session.client().read_frame(p) == lf::MessageKind::FileData && !p.empty()) got += p.size();
    if (got != kFileSize) die("short download");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// One frame buffer is built once; each chunk rewrites only its two length bytes, so a short last
// chunk sends a prefix of the same payload.
void BM_Upload(benchmark::State& state) {
  Session session;
  std::vector<uint8_t> p;
  std::vector<uint8_t> frame(3 + lf::kChunkSize);
  frame[0] = static_cast<uint8_t>(lf::kChunkSize + 1);
  frame[1] = static_cast<uint8_t>((lf::kChunkSize + 1) >> 8);
  frame[2] = lf::MessageKind::FileData;
  for (size_t i = 3; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  int round = 0;
  for (auto _ : state) {
    // Each iteration uploads under a new name, so no upload overwrites an earlier file.
    const std::string name = "upload-" + std::to_string(round++) + ".bin";
    lf::WireWriter w;
    // The Upload request carries the target folder, the file name and the total size as a u64.
    w.bytes(str_field(fixture().base.string())).bytes(str_field(name)).u64(kFileSize);
    session.client().send_frame(lf::MessageKind::Upload, w.take());
    if (session.client().read_frame(p) != lf::MessageKind::FileReply || p.at(0) != 0) die("upload refused");
    for (size_t sent = 0; sent < kFileSize; sent += lf::kChunkSize) {
      const size_t n = std::min(lf::kChunkSize, kFileSize - sent);
      frame[0] = static_cast<uint8_t>(n + 1);
      frame[1] = static_cast<uint8_t>((n + 1) >> 8);
      session.client().write(frame.data(), n + 3);
    }
    // An empty FileData frame ends the upload, and a FileReply with status 0 confirms it.
    session.client().send_frame(lf::MessageKind::FileData, {});
    if (session.client().read_frame(p) != lf::MessageKind::FileReply || p.at(0) != 0) die("upload failed");
    // Removing the file is left out of the measured time.
    state.PauseTiming();
    fs::remove(fixture().base / name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Each Listing frame has status 0 in its first byte, and a second byte of 1 means more frames
// follow.
void BM_Listing10000(benchmark::State& state) {
  Session session;
  std::vector<uint8_t> p;
  for (auto _ : state) {
    session.client().send_frame(lf::MessageKind::ListFolder, str_field(fixture().many.string()));
    size_t frames = 0;
    do {
      if (session.client().read_frame(p) != lf::MessageKind::Listing || p.at(0) != 0) die("listing refused");
      ++frames;
    } while (p.at(1) == 1);
    state.counters["frames"] = static_cast<double>(frames);
  }
  // Reports 10,000 entries per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kListingEntries));
}

}  // namespace

// Five repetitions of four transfers each; the median is the figure to quote.
BENCHMARK(BM_BareTlsPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(5);
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(5);
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(5);
// With no fixed iteration count, the library picks how many listings to run.
BENCHMARK(BM_Listing10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
