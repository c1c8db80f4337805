// The live stream on a private Xvfb (1920x1080), 1280x720 at 8 Mbit/s, on two contents: easy (a square
// sweeping over stripes, far below the bit rate) and busy (noise jumping every 5 ms, more than the bit
// rate can carry):
//   - unpaced capture -> scale -> encode: frames per second and CPU ms per frame (this thread; x264 has
//     one thread), and ffmpeg's unpaced x11grab -> scale -> libx264 beside it;
//   - the paced stream at 60 fps: capture-to-last-chunk latency p50/p99 and resident-size growth;
//   - the paced stream beside ffmpeg's x11grab -> scale -> libx264 ultrafast zero-latency, both at 60 fps
//     asked, 8000 kbit/s, one x264 thread: CPU per delivered frame of each, and ours / ffmpeg's;
//   - PSNR/SSIM of our output and of ffmpeg's libx264 on the same pictures (FFmpeg's psnr/ssim filters);
//   - a still screen at 60 fps: CPU share of one core.
// Run: build/rel/bench/bench_stream [seconds per run, default 10] [still | compare: only that part]

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/frame.h"
#include "screen/nv12.h"
#include "store/shared_state.h"
#include "stream/h264_encoder.h"
#include "stream/monitor_capture.h"
#include "stream/stream_session.h"
#include "support/screen_xvfb.h"
#include "support/xvfb_display.h"

// After the project headers: Xlib defines words such as None as macros.
#include <X11/Xutil.h>

// Counts this program's C++ allocations (not those of C libraries such as Xlib or x264). GCC takes the
// free() of a replaced operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<size_t> g_allocations{0};
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace lf {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long resident_kb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

enum class Content { Easy, Busy };

const char* content_name(Content c) {
  return c == Content::Easy ? "easy" : "busy";
}

// Paints the display from its own thread; its CPU time is read so that it can be left out of ours.
class Painter {
 public:
  Painter(const std::string& display, Content content)
      : thread_([this, display, content] { content == Content::Easy ? easy(display) : busy(display); }) {
    pthread_getcpuclockid(thread_.native_handle(), &clock_);
  }
  ~Painter() {
    stop_ = true;
    thread_.join();
  }
  double cpu_ms() const {
    timespec t{};
    clock_gettime(clock_, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }

 private:
  // A square sweeping over a striped background, repainted every 2 ms.
  void easy(const std::string& display) {
    test::Painter p(display);
    for (int i = 0; i < 1080; i += 40) p.fill(0, i, 1920, 20, uint8_t(i / 5), 90, uint8_t(255 - i / 5));
    int x = 0;
    while (!stop_) {
      p.fill(x, 400, 240, 240, 30, 30, 30);
      x = (x + 13) % 1680;
      p.fill(x, 400, 240, 240, 250, uint8_t(x / 7), 20);
      std::this_thread::sleep_for(2ms);
    }
  }

  // The whole screen as noise, copied from a larger noise picture at a new random place every 5 ms:
  // nothing to predict from the last picture.
  void busy(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) return;
    const int screen = DefaultScreen(dpy);
    const Window root = DefaultRootWindow(dpy);
    constexpr unsigned kW = 2048, kH = 1216;
    auto* data = static_cast<char*>(std::malloc(size_t{kW} * kH * 4));
    std::mt19937 rng(42);
    for (size_t i = 0; i < size_t{kW} * kH; ++i) reinterpret_cast<uint32_t*>(data)[i] = rng() & 0xffffff;
    XImage* image =
        XCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                     ZPixmap, 0, data, kW, kH, 32, 0);
    const Pixmap noise = XCreatePixmap(dpy, root, kW, kH, static_cast<unsigned>(DefaultDepth(dpy, screen)));
    const GC gc = XCreateGC(dpy, root, 0, nullptr);
    XPutImage(dpy, noise, gc, image, 0, 0, 0, 0, kW, kH);
    XDestroyImage(image);
    while (!stop_) {
      XCopyArea(dpy, noise, root, gc, static_cast<int>(rng() % (kW - 1920)),
                static_cast<int>(rng() % (kH - 1080)), 1920, 1080, 0, 0);
      XSync(dpy, False);
      std::this_thread::sleep_for(5ms);
    }
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, noise);
    XCloseDisplay(dpy);
  }

  std::atomic<bool> stop_ = false;
  std::thread thread_;
  clockid_t clock_{};
};

void unpaced(double seconds) {
  auto capture = open_monitor_capture(desktop_duplication(), 0);
  auto encoder = open_h264_encoder(1280, 720, 60, 8000);
  if (!capture || !encoder) {
    std::printf("unpaced: no capture or encoder\n");
    return;
  }
  std::vector<uint8_t> nv12;
  EncodedSamples out;
  size_t frames = 0;
  size_t bytes = 0;
  double capture_ms = 0, scale_ms = 0, encode_ms = 0;
  const auto t0 = Clock::now();
  const double c0 = thread_cpu_ms();
  while (ms_since(t0) < seconds * 1000) {
    const double a = thread_cpu_ms();
    auto frame = acquire_frame(*capture, 1);
    if (!frame) break;
    if (!*frame) continue;
    const double b = thread_cpu_ms();
    bgra_to_nv12(**frame, 1280, 720, nv12);
    const double c = thread_cpu_ms();
    out.clear();
    if (!encode_frame(*encoder, nv12, out)) break;
    const double d = thread_cpu_ms();
    capture_ms += b - a;
    scale_ms += c - b;
    encode_ms += d - c;
    for (const auto& s : out) bytes += s.bytes.size();
    ++frames;
  }
  const double wall = ms_since(t0);
  const double cpu = thread_cpu_ms() - c0;
  const double n = static_cast<double>(std::max<size_t>(frames, 1));
  std::printf(
      "unpaced capture+scale+encode: %.1f frames/s, %.2f CPU ms/frame (capture %.2f, scale %.2f, encode "
      "%.2f), "
      "%.1f Mbit/s\n",
      frames * 1000.0 / wall, cpu / n, capture_ms / n, scale_ms / n, encode_ms / n,
      bytes * 8.0 / wall / 1000);
  close_monitor_capture(*capture);
}

// Notes when each new picture was taken, for the latency of its last chunk.
class TimedDuplication final : public Duplication {
 public:
  TimedDuplication(DuplicationPtr inner, std::deque<Clock::time_point>& taken)
      : inner_(std::move(inner)), taken_(taken) {}
  HResult<std::optional<ScreenImage>> acquire_frame(uint32_t timeout_ms) override {
    auto r = inner_->acquire_frame(timeout_ms);
    if (r && *r) taken_.push_back(Clock::now());
    return r;
  }

 private:
  DuplicationPtr inner_;
  std::deque<Clock::time_point>& taken_;
};

// Takes whole frames; fails once the run is over, which ends the stream.
class TimedStream final : public ByteStream {
 public:
  TimedStream(Clock::time_point end, std::deque<Clock::time_point>& taken)
      : begin_(Clock::now()), end_(end), taken_(taken) {}
  Result<size_t> read_some(std::span<uint8_t>) override { return size_t{0}; }
  Result<size_t> write_some(std::span<const uint8_t> data) override {
    if (Clock::now() > end_) return fail(ErrorKind::Other, "run over");
    // One write is one frame: u16 length, kind, payload.
    if (data.size() >= 3 + 9 && data[2] == MessageKind::VideoChunk) {
      const uint16_t index = data[7] | (data[8] << 8);
      const uint16_t count = data[9] | (data[10] << 8);
      if (index + 1 == count && !taken_.empty()) {
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - taken_.front()).count());
        taken_.pop_front();
      }
      ++chunks;
      video_bytes += data.size() - 3 - 9;
    }
    // On the stream's thread: its CPU time from two seconds in (the set-up done) to the last write.
    if (steady_cpu_start < 0 && Clock::now() > begin_ + 2s) {
      steady_cpu_start = thread_cpu_ms();
      steady_start = Clock::now();
      allocations_start = g_allocations.load();
      pictures_start = latencies.size();
    }
    if (steady_cpu_start >= 0) {
      steady_cpu_end = thread_cpu_ms();
      steady_end = Clock::now();
      allocations_end = g_allocations.load();
      pictures_end = latencies.size();
    }
    if (rss_start == 0 && Clock::now() > begin_ + 2s) rss_start = resident_kb();
    if (Clock::now() > end_ - 100ms) rss_end = resident_kb();
    return data.size();
  }
  Result<void> flush() override { return {}; }

  std::vector<double> latencies;
  size_t chunks = 0;
  size_t video_bytes = 0;
  double steady_cpu_start = -1, steady_cpu_end = 0;
  Clock::time_point steady_start, steady_end;
  double steady_share() const {
    const double wall = std::chrono::duration<double, std::milli>(steady_end - steady_start).count();
    return wall > 2000 ? (steady_cpu_end - steady_cpu_start) * 100 / wall : -1;  // -1: run too short
  }
  size_t allocations_start = 0, allocations_end = 0, pictures_start = 0, pictures_end = 0;
  long rss_start = 0;  // two seconds in
  long rss_end = 0;    // at the end

 private:
  Clock::time_point begin_;
  Clock::time_point end_;
  std::deque<Clock::time_point>& taken_;
};

// What a paced run delivered and what it cost: the process's CPU time less the painter's.
struct PacedRun {
  size_t pictures = 0;
  size_t video_bytes = 0;
  double wall_ms = 0;
  double cpu_ms = 0;
};

enum class Report { Latency, Still, Quiet };

PacedRun paced(double seconds, Report report, const Painter* painter) {
  std::deque<Clock::time_point> taken;
  StreamEnvironment env = desktop_stream_environment();
  env.open_capture = [&](uint8_t monitor) -> HResult<MonitorCapture> {
    auto c = open_monitor_capture(desktop_duplication(), monitor);
    if (c) c->duplication = std::make_unique<TimedDuplication>(std::move(c->duplication), taken);
    return c;
  };
  SharedState shared;
  StreamRequest request;
  request.max_width = 1280;
  request.max_height = 720;
  request.fps = 60;
  request.bitrate_kbps = 8000;
  const auto t0 = Clock::now();
  TimedStream stream(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)),
                     taken);
  const double c0 = thread_cpu_ms();
  const double p0 = process_cpu_ms() - (painter ? painter->cpu_ms() : 0);
  (void)stream_session(stream, shared, "bench", request, env);
  const double wall = ms_since(t0);
  const double cpu = thread_cpu_ms() - c0;
  const PacedRun run{stream.latencies.size(), stream.video_bytes, wall,
                     process_cpu_ms() - (painter ? painter->cpu_ms() : 0) - p0};
  if (report == Report::Latency) {
    auto& l = stream.latencies;
    std::sort(l.begin(), l.end());
    auto at = [&](double q) { return l.empty() ? 0.0 : l[std::min(l.size() - 1, size_t(q * l.size()))]; };
    std::printf(
        "paced 60 fps: %zu pictures (%.1f/s), capture-to-last-chunk p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
        "CPU %.1f%% of a core; resident %ld kB at 2 s, %ld kB at the end\n",
        l.size(), l.size() * 1000.0 / wall, at(0.5), at(0.99), l.empty() ? 0.0 : l.back(), cpu * 100 / wall,
        stream.rss_start, stream.rss_end);
    std::printf("  C++ allocations from 2 s in: %zu over %zu pictures\n",
                stream.allocations_end - stream.allocations_start,
                stream.pictures_end - stream.pictures_start);
  } else if (report == Report::Still) {
    std::printf(
        "still screen at 60 fps: %zu chunks in %.1f s, CPU %.2f%% of a core overall, %.2f%% from 2 s in\n",
        stream.chunks, wall / 1000, cpu * 100 / wall, stream.steady_share());
  }
  return run;
}

std::string run_output(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// "PSNR average:… / SSIM All:…" of an H.264 file against the NV12 pictures it was made from.
std::string psnr_ssim(const std::string& h264, const std::string& source) {
  const std::string out = run_output(
      "ffmpeg -hide_banner -nostats -i " + h264 + " -f rawvideo -pix_fmt nv12 -s 1280x720 -i " + source +
      " -lavfi '[0:v]settb=1/25,setpts=N,split[a0][a1];[1:v]settb=1/25,setpts=N,split[b0][b1];"
      "[a0][b0]psnr;[a1][b1]ssim' -f null -");
  std::string result;
  for (const char* key : {"average:", "All:"}) {
    const size_t at = out.rfind(key);
    if (at == std::string::npos) continue;
    result += std::string(key == std::string("average:") ? "PSNR " : ", SSIM ") +
              out.substr(at + std::strlen(key), out.find(' ', at) - at - std::strlen(key));
  }
  return result.empty() ? "(no figures: " + out.substr(0, 200) + ")" : result;
}

// Our encoder and ffmpeg's libx264 on the same captured pictures, each measured against them.
void quality(size_t pictures) {
  const std::string dir = "/tmp/lanternfig-stream-bench";
  std::system(("mkdir -p " + dir).c_str());
  {
    auto capture = open_monitor_capture(desktop_duplication(), 0);
    auto encoder = open_h264_encoder(1280, 720, 60, 8000);
    if (!capture || !encoder) return;
    std::ofstream source(dir + "/ours.nv12", std::ios::binary);
    std::ofstream h264(dir + "/ours.h264", std::ios::binary);
    std::vector<uint8_t> nv12;
    EncodedSamples out;
    for (size_t n = 0; n < pictures;) {
      auto frame = acquire_frame(*capture, 1);
      if (!frame) return;
      if (!*frame) continue;
      bgra_to_nv12(**frame, 1280, 720, nv12);
      out.clear();
      if (!encode_frame(*encoder, nv12, out)) return;
      // One sample per picture at zero latency; a picture without output would shift the pairs.
      if (out.size() != 1) continue;
      source.write(reinterpret_cast<const char*>(nv12.data()), static_cast<std::streamsize>(nv12.size()));
      h264.write(reinterpret_cast<const char*>(out[0].bytes.data()),
                 static_cast<std::streamsize>(out[0].bytes.size()));
      ++n;
    }
  }
  std::printf("quality, ours: %s\n", psnr_ssim(dir + "/ours.h264", dir + "/ours.nv12").c_str());
  // ffmpeg's libx264 on the very same pictures, same preset, bit rate and frame rate.
  run_output(
      "ffmpeg -hide_banner -nostats -y -f rawvideo -pix_fmt nv12 -s 1280x720 -framerate 60 -i " + dir +
      "/ours.nv12 -c:v libx264 -preset ultrafast -tune zerolatency -profile:v baseline -b:v 8M -threads 1 "
      "-f h264 " +
      dir + "/ffmpeg.h264");
  std::printf("quality, ffmpeg's libx264 on the same pictures: %s\n",
              psnr_ssim(dir + "/ffmpeg.h264", dir + "/ours.nv12").c_str());
  if (!std::getenv("KEEP")) std::system(("rm -rf " + dir).c_str());
}

struct FfmpegRun {
  int rc = 0;
  long frames = 0;
  long bytes = 0;
  double wall_ms = 0;
  double cpu_ms = 0;
};

// ffmpeg's x11grab -> scale -> libx264 ultrafast zero-latency, one x264 thread, at `fps` asked.
FfmpegRun ffmpeg(const std::string& display, double seconds, int fps) {
  const std::string log = "/tmp/lanternfig-stream-bench-ffmpeg.log";
  const std::string out = "/tmp/lanternfig-stream-bench-ffmpeg.h264";
  const std::string cmd = "ffmpeg -hide_banner -y -f x11grab -framerate " + std::to_string(fps) +
                          " -video_size 1920x1080 -i " + display + " -t " + std::to_string(int(seconds)) +
                          " -vf scale=1280:720 -pix_fmt nv12 -c:v libx264 -preset ultrafast -tune zerolatency"
                          " -profile:v baseline -b:v 8M -threads 1 -fps_mode passthrough -f h264 " +
                          out + " > " + log + " 2>&1";
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto t0 = Clock::now();
  FfmpegRun run;
  run.rc = std::system(cmd.c_str());
  run.wall_ms = ms_since(t0);
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  run.cpu_ms = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.rfind("frame=");
  run.frames = at == std::string::npos ? 0 : std::atol(text.c_str() + at + 6);
  struct stat st {};
  if (stat(out.c_str(), &st) == 0) run.bytes = st.st_size;
  std::remove(out.c_str());
  return run;
}

void ffmpeg_unpaced(const std::string& display, double seconds) {
  const FfmpegRun r = ffmpeg(display, seconds, 120);
  std::printf(
      "ffmpeg x11grab+scale+libx264 ultrafast, 120 fps asked (rc %d): %.1f frames/s, %.2f CPU ms/frame\n",
      r.rc, r.frames * 1000.0 / r.wall_ms, r.cpu_ms / std::max(r.frames, 1L));
}

// The paced stream and ffmpeg on the same content, both at 60 fps asked: CPU per delivered frame.
void compare(const std::string& display, double seconds, Content content, const Painter& painter) {
  const PacedRun ours = paced(seconds, Report::Quiet, &painter);
  const FfmpegRun theirs = ffmpeg(display, seconds, 60);
  const double ours_ms = ours.cpu_ms / static_cast<double>(std::max<size_t>(ours.pictures, 1));
  const double theirs_ms = theirs.cpu_ms / static_cast<double>(std::max(theirs.frames, 1L));
  std::printf(
      "%s content, 60 fps asked: ours %.1f frames/s, %.2f CPU ms/frame, %.2f Mbit/s; ffmpeg (rc %d) %.1f "
      "frames/s, %.2f CPU ms/frame, %.2f Mbit/s; ours/ffmpeg CPU per frame %.2f\n",
      content_name(content), ours.pictures * 1000.0 / ours.wall_ms, ours_ms,
      ours.video_bytes * 8.0 / ours.wall_ms / 1000, theirs.rc, theirs.frames * 1000.0 / theirs.wall_ms,
      theirs_ms, theirs.bytes * 8.0 / theirs.wall_ms / 1000, ours_ms / theirs_ms);
}

}  // namespace
}  // namespace lf

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string only = argc > 2 ? argv[2] : "";
  setvbuf(stdout, nullptr, _IOLBF, 0);  // in order with the log lines
  lf::XvfbDisplay xvfb("1920x1080x24");
  if (!xvfb.running()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.name().c_str(), 1);
  if (only != "still") {
    for (const lf::Content content : {lf::Content::Easy, lf::Content::Busy}) {
      std::printf("-- %s content\n", lf::content_name(content));
      lf::Painter painter(xvfb.name(), content);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (only != "compare") {
        lf::unpaced(seconds);
        lf::ffmpeg_unpaced(xvfb.name(), seconds);
        lf::paced(seconds, lf::Report::Latency, &painter);
      }
      lf::compare(xvfb.name(), seconds, content, painter);
      if (only != "compare") lf::quality(240);
    }
  }
  if (only != "compare") lf::paced(seconds, lf::Report::Still, nullptr);
  return 0;
}
