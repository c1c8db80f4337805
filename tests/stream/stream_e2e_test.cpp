// The live stream end to end: the real server on a private Xvfb, paired phone-side clients, and the
// H.264 they receive decoded with FFmpeg.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <map>
#include <thread>

#include "protocol/wire.h"
#include "support/command.h"
#include "support/phone_client.h"
#include "support/pulse_server.h"
#include "support/screen_xvfb.h"
#include "support/server_on_display.h"
#include "support/temp_dir.h"
#include "support/tone.h"
#include "support/xvfb_display.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;
using Clock = std::chrono::steady_clock;

// Gives each simulated phone its own device identity: every byte of the id is set to `n`, so
// different `n` values give different ids and the same `n` always gives the same id.
DeviceId device(uint8_t n) {
  DeviceId id{};
  id.fill(n);
  return id;
}

// The StartStream payload is u16 width, u16 height, u8 fps, u16 kbps, a u8 flags byte (0 here, so
// no sound), then a u8 monitor index counted from zero. Index 1 is logged as "screen 2 of 2".
Frame start_stream_on(uint16_t w, uint16_t h, uint8_t fps, uint16_t kbps, uint8_t monitor) {
  return {MessageKind::StartStream, WireWriter().u16(w).u16(h).u8(fps).u16(kbps).u8(0).u8(monitor).take()};
}

// Decoded from the 11-byte StreamStarted payload (2+2+4+1+1+1 bytes). The tests expect a rate and
// channel count of 0 when the stream carries no sound.
struct Started {
  uint16_t width = 0, height = 0;
  uint32_t rate = 0;
  uint8_t channels = 0, count = 0, index = 0;
};

// One encoded picture rebuilt from its VideoChunk pieces, with the pieces' bytes joined in the
// order they arrived.
struct Picture {
  uint32_t number = 0;
  bool key = false;
  Clock::time_point at;  // when its last piece arrived
  std::vector<uint8_t> bytes;
};

struct Received {
  std::vector<Picture> pictures;
  std::vector<std::pair<uint16_t, uint16_t>> cursor;
  std::optional<Frame> other;  // the first frame of another kind
  std::vector<uint8_t> audio;  // the AudioChunk payloads one after another
  bool ended = false;          // the connection closed
};

// Reads the stream until `until` (or the connection ends, or `stop` says so), reassembling pictures.
Received receive(PhoneClient& phone, Clock::time_point until,
                 const std::function<bool(const Received&)>& stop = {}) {
  // `partial` holds the picture whose pieces are still arriving. It is empty between pictures.
  Received got;
  std::optional<Picture> partial;
  // The deadline and the stop predicate are checked only between frames. A `receive` that is
  // already waiting is not cut short by `until` here.
  while (Clock::now() < until && !(stop && stop(got))) {
    // An empty result means the connection is gone. The loop ends with `ended` set, which the
    // tests use to detect that the server closed the stream.
    auto frame = phone.receive();
    if (!frame) {
      got.ended = true;
      break;
    }
    WireReader r(frame->payload);
    // The position is read into `x` first because the order in which function arguments are
    // evaluated is unspecified. Two inline reads could swap x and y.
    if (frame->kind == MessageKind::CursorPosition) {
      const uint16_t x = *r.u16();
      got.cursor.emplace_back(x, *r.u16());
      continue;
    }
    // Audio payloads are appended whole, with no header parsed, so `audio` is the plain
    // concatenated sample data.
    if (frame->kind == MessageKind::AudioChunk) {
      got.audio.insert(got.audio.end(), frame->payload.begin(), frame->payload.end());
      continue;
    }
    if (frame->kind != MessageKind::VideoChunk) {
      // Only the first unexpected frame is kept, so later ones cannot hide it. Tests assert this
      // stays empty.
      if (!got.other) got.other = *frame;
      continue;
    }
    // The VideoChunk header is u32 picture number, u16 piece index, u16 piece count and a u8 key
    // flag. Everything after it is H.264 data.
    const uint32_t number = *r.u32();
    const uint16_t index = *r.u16();
    const uint16_t count = *r.u16();
    const bool key = *r.u8() != 0;
    auto piece = r.bytes(r.remaining());
    // Piece 0 always starts a new picture and drops any unfinished one. For a picture split 0,1,2
    // of count 3, the picture is completed at piece 2, because 2 + 1 == 3.
    if (index == 0) partial = Picture{number, key, {}, {}};
    EXPECT_TRUE(partial && partial->number == number) << "piece " << index << " of frame " << number;
    if (!partial) continue;
    partial->bytes.insert(partial->bytes.end(), piece->begin(), piece->end());
    if (index + 1 == count) {
      // `at` is stamped when the last piece arrives. The still-screen test measures the gaps
      // between key frames from it.
      partial->at = Clock::now();
      got.pictures.push_back(std::move(*partial));
      partial.reset();
    }
  }
  return got;
}

struct Probe {
  unsigned width = 0, height = 0, frames = 0;
};

// What ffprobe makes of the pictures as one Annex B file.
std::optional<Probe> probe(const std::vector<Picture>& pictures, const TempDir& dir,
                           std::string* errors = nullptr) {
  std::string bytes;
  // Pictures are written back to back in the order received, so the file is one continuous Annex B
  // stream that the decoder reads from its first key frame.
  for (const Picture& p : pictures) bytes.append(p.bytes.begin(), p.bytes.end());
  const auto file = (dir.path() / "stream.h264").string();
  write_file(file, bytes);
  // A full decode into the null muxer, with only errors printed. Callers expect no output, meaning
  // every picture decoded cleanly.
  if (errors) *errors = run_command({"ffmpeg", "-v", "error", "-i", file, "-f", "null", "-"}).out;
  // `-count_frames` makes ffprobe actually decode to count pictures. `csv=p=0` prints bare values
  // such as "1280,720,90".
  const auto out =
      run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                   "stream=width,height,nb_read_frames", "-of", "csv=p=0", file});
  Probe p;
  // Either a failed run or fewer than three parsed numbers adds a test failure and returns
  // nullopt. Callers assert on the optional before reading it.
  if (out.exit_code != 0 || std::sscanf(out.out.c_str(), "%u,%u,%u", &p.width, &p.height, &p.frames) != 3) {
    ADD_FAILURE() << "ffprobe: " << out.out;
    return std::nullopt;
  }
  return p;
}

// The first decoded picture as RGB.
std::vector<uint8_t> first_picture_rgb(const std::vector<Picture>& pictures, const TempDir& dir) {
  std::string bytes;
  for (const Picture& p : pictures) bytes.append(p.bytes.begin(), p.bytes.end());
  const auto in = (dir.path() / "first.h264").string();
  const auto out = (dir.path() / "first.rgb").string();
  write_file(in, bytes);
  // `-frames:v 1` with rgb24 raw output leaves exactly width × height × 3 bytes in the file, for
  // example 640 × 720 × 3 for the right monitor.
  run_command({"ffmpeg", "-v", "error", "-y", "-i", in, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
               "rgb24", out});
  const std::string rgb = read_file(out);
  return {rgb.begin(), rgb.end()};
}

// Paints a square that moves across the screen until destroyed.
class Mover {
 public:
  // Each step repaints the square's old spot dark grey, moves 17 pixels right (wrapping below
  // 1700), and paints a 200 × 200 yellow square at y = 300. The screen therefore changes every 5
  // ms and the encoder always has new content.
  explicit Mover(std::string display)
      : thread_([this, display] {
          // The Painter lives entirely on the mover thread, so its display connection is opened
          // and closed there.
          Painter p(display);
          int x = 0;
          while (!stop_) {
            p.fill(x, 300, 200, 200, 40, 40, 40);
            x = (x + 17) % 1700;
            p.fill(x, 300, 200, 200, 250, 200, 0);
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  // Raising the flag and then joining makes the thread's last fill finish before the Mover is
  // gone. The loop sees the flag within one 5 ms pass.
  ~Mover() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before `thread_` on purpose. Members are built in declaration order, and the thread
  // reads `stop_` as soon as it starts.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class StreamBinary : public ServerOnDisplay {
 protected:
  // Tests are skipped rather than failed when an external tool is absent, because the checks rely
  // on each of these four programs.
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "xrandr", "xdotool"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is missing (scripts/setup installs it)";
    }
    ServerOnDisplay::SetUp();
    // The base SetUp may itself skip, for example without a display. Painting then has nothing to
    // draw on.
    if (IsSkipped()) return;
    {
      // The left half is painted red and the right half green, so a monitor's picture can be
      // identified by colour. The pointer is parked at the top-left corner. The block closes the
      // Painter before any test starts.
      Painter p(xvfb_->name());
      ASSERT_TRUE(p.ok());
      p.fill(0, 0, 960, 1080, 200, 30, 30);
      p.fill(960, 0, 960, 1080, 30, 200, 30);
      p.move_pointer(0, 0);
    }
  }

  // Requests 640 × 360 at 30 fps and 1000 kbps with the Sound flag. Unlike `start_stream_on`, it
  // appends no monitor byte.
  static Frame start_stream_with_sound() {
    return {MessageKind::StartStream,
            WireWriter().u16(640).u16(360).u8(30).u16(1000).u8(StreamFlags::Sound).take()};
  }

  void start_server(bool sound = false) {
    std::vector<std::pair<std::string, std::string>> env;
    // The test process's PULSE_SERVER value is passed on only when sound is asked for. Without it,
    // the server gets no sound-server setting from this helper.
    if (sound) env.emplace_back("PULSE_SERVER", std::getenv("PULSE_SERVER"));
    ServerOnDisplay::start_server("", std::move(env));
  }

  PhoneClient paired_phone(uint8_t id, const std::string& name) {
    return ServerOnDisplay::paired_phone(device(id), name);
  }

  // The first frame after StartStream must be StreamStarted with an 11-byte payload. Otherwise a
  // failure is recorded and a zeroed Started is returned, so the callers' width checks fail
  // instead of reading garbage.
  static Started started(PhoneClient& phone) {
    auto frame = phone.receive();
    EXPECT_TRUE(frame && frame->kind == MessageKind::StreamStarted && frame->payload.size() == 11);
    if (!frame || frame->payload.size() != 11) return {};
    WireReader r(frame->payload);
    Started s;
    s.width = *r.u16();
    s.height = *r.u16();
    s.rate = *r.u32();
    s.channels = *r.u8();
    s.count = *r.u8();
    s.index = *r.u8();
    return s;
  }

  // Runs xrandr through the shell against the private display, discarding its output. The result
  // is the `system` status, so 0 means success.
  int xrandr(const std::string& args) {
    return std::system(("DISPLAY=" + xvfb_->name() + " xrandr " + args + " >/dev/null 2>&1").c_str());
  }

  // Holds the files handed to ffmpeg. `probe` always writes `stream.h264` here, so a second probe
  // overwrites the first one's input.
  TempDir dir_;
};

TEST_F(StreamBinary, MovingScreenDecodesAtTheAnnouncedSizeAndRate) {
  start_server();
  Mover mover(xvfb_->name());
  PhoneClient phone = paired_phone(1, "Pixel");
  ASSERT_TRUE(phone.send(start_stream_on(1280, 720, 30, 4000, 0)));
  const Started s = started(phone);
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.rate, 0u);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.index, 0);
  EXPECT_TRUE(server_->wait_for_line("“Pixel” is watching screen 1 of 1 as video (1280x720, 30 fps)"));

  const auto t0 = Clock::now();
  const Received got = receive(phone, t0 + 3s);
  ASSERT_FALSE(got.ended);
  EXPECT_FALSE(got.other);
  ASSERT_GT(got.pictures.size(), 10u);
  // Picture numbers start at 1 and rise by one, so no picture was skipped or reordered.
  for (size_t i = 0; i < got.pictures.size(); ++i) EXPECT_EQ(got.pictures[i].number, i + 1);
  EXPECT_TRUE(got.pictures.front().key);
  // The encoder was asked for one key frame only (nothing else forced within a second of moving pictures).
  size_t keys = 0;
  for (const Picture& p : got.pictures) keys += p.key;
  EXPECT_EQ(keys, 1u);

  std::string errors;
  const auto p = probe(got.pictures, dir_, &errors);
  ASSERT_TRUE(p);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(p->width, 1280u);
  EXPECT_EQ(p->height, 720u);
  // Every received picture must decode, so ffprobe's decoded count equals the number of pictures
  // reassembled.
  EXPECT_EQ(p->frames, got.pictures.size());
  // About 30 pictures a second of moving content.
  EXPECT_GE(got.pictures.size(), 75u);
  EXPECT_LE(got.pictures.size(), 92u);
}

TEST_F(StreamBinary, StillScreenSendsAKeyFrameGroupEverySecondAndTheCursorFollows) {
  start_server();
  PhoneClient phone = paired_phone(1, "Pixel");
  // Without a Mover the screen does not change, so even at 60 fps only repeated key frames are
  // expected.
  ASSERT_TRUE(phone.send(start_stream_on(640, 360, 60, 2000, 0)));
  const Started s = started(phone);
  EXPECT_EQ(s.width, 640);
  // Stops at the fourth picture. The 6 s deadline leaves margin over the roughly 3 s four pictures
  // a second apart should take.
  const Received still =
      receive(phone, Clock::now() + 6s, [](const Received& r) { return r.pictures.size() == 4; });
  ASSERT_FALSE(still.ended);
  // The first picture, then the same one again just after every second.
  ASSERT_EQ(still.pictures.size(), 4u);
  for (size_t i = 0; i < still.pictures.size(); ++i) {
    EXPECT_TRUE(still.pictures[i].key) << i;
    if (i == 0) continue;
    const auto gap = still.pictures[i].at - still.pictures[i - 1].at;
    EXPECT_GT(gap, 900ms) << i;
    EXPECT_LT(gap, 1200ms) << i;
  }
  const auto p = probe(still.pictures, dir_);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->frames, still.pictures.size());

  // The pointer moved by another program: CursorPosition across the monitor.
  ASSERT_EQ(std::system(("DISPLAY=" + xvfb_->name() + " xdotool mousemove 1919 540").c_str()), 0);
  const Received moved =
      receive(phone, Clock::now() + 2s, [](const Received& r) { return !r.cursor.empty(); });
  ASSERT_FALSE(moved.cursor.empty());
  EXPECT_EQ(moved.cursor.back(), (std::pair<uint16_t, uint16_t>{65535, 540 * 65535 / 1079}));
  ASSERT_EQ(std::system(("DISPLAY=" + xvfb_->name() + " xdotool mousemove 0 1079").c_str()), 0);
  // Each `receive` starts with an empty Received, so only cursor frames sent after this move can
  // end the wait.
  const Received back =
      receive(phone, Clock::now() + 2s, [](const Received& r) { return !r.cursor.empty(); });
  ASSERT_FALSE(back.cursor.empty());
  // The bottom-left corner, x = 0 and y = 1079, maps to 0 and 65535.
  EXPECT_EQ(back.cursor.back(), (std::pair<uint16_t, uint16_t>{0, 65535}));
}

TEST_F(StreamBinary, TheChosenOfTwoMonitorsStreamsAndRemovingOneEndsTheStream) {
  // Splits the screen into two 960 × 1080 monitors. The '*' marks the left one as primary, and the
  // right one starts at x = 960.
  ASSERT_EQ(xrandr("--setmonitor '*left' 960/254x1080/286+0+0 screen"), 0);
  ASSERT_EQ(xrandr("--setmonitor right 960/254x1080/286+960+0 none"), 0);
  start_server();
  PhoneClient phone = paired_phone(1, "Pixel");
  ASSERT_TRUE(phone.send(start_stream_on(1280, 720, 30, 4000, 1)));
  const Started s = started(phone);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.index, 1);
  // The requested 1280 × 720 box is fitted to the right monitor's 960:1080 shape. At a height of
  // 720, the width is 720 × 960 / 1080 = 640.
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 720);
  EXPECT_TRUE(server_->wait_for_line("“Pixel” is watching screen 2 of 2 as video (640x720, 30 fps)"));
  const Received got = receive(phone, Clock::now() + 1500ms);
  ASSERT_FALSE(got.pictures.empty());
  // The right monitor is the green one.
  const auto rgb = first_picture_rgb(got.pictures, dir_);
  ASSERT_EQ(rgb.size(), 640u * 720 * 3);
  // The centre pixel of the 640 × 720 picture sits at row 360, column 320, three bytes per pixel.
  // The ±12 tolerance allows for compression.
  const uint8_t* mid = &rgb[(360 * 640 + 320) * 3];
  EXPECT_NEAR(mid[0], 30, 12);
  EXPECT_NEAR(mid[1], 200, 12);
  EXPECT_NEAR(mid[2], 30, 12);

  const auto removed = Clock::now();
  // Deleting the streamed monitor must close the connection within 2 s, with no other message sent
  // first.
  ASSERT_EQ(xrandr("--delmonitor right"), 0);
  const Received rest = receive(phone, removed + 5s);
  EXPECT_TRUE(rest.ended);
  EXPECT_FALSE(rest.other) << "the stream ends without a message";
  EXPECT_LT(Clock::now() - removed, 2s);
}

TEST_F(StreamBinary, ADisplayThatGoesAwayEndsTheStream) {
  start_server();
  std::optional<PhoneClient> phone(paired_phone(1, "Pixel"));
  ASSERT_TRUE(phone->send(start_stream_on(640, 360, 30, 1000, 0)));
  EXPECT_EQ(started(*phone).width, 640);
  ASSERT_FALSE(receive(*phone, Clock::now() + 500ms).pictures.empty());
  const auto stopped = Clock::now();
  xvfb_->kill();
  // Ended as after a failed write: no message, the connection closes, the log says why.
  const Received after = receive(*phone, stopped + 10s);
  EXPECT_TRUE(after.ended);
  EXPECT_LT(Clock::now() - stopped, 5s);
  EXPECT_FALSE(after.other);
  EXPECT_TRUE(server_->wait_for_line("session closed: display lost"));
  // The server goes on and takes the next phone.
  phone.reset();
  PhoneClient next = paired_phone(2, "Galaxy");
  // A ping answered after the display died shows the server process is still accepting and serving
  // connections.
  EXPECT_EQ(next.request(ping(5)), pong(5));
}

// Phones that start their streams at the same moment, each time on a fresh server, whose display
// connections are all new then: each stream starts and the server stays up.
TEST_F(StreamBinary, PhonesStartingStreamsAtTheSameMomentAreAllServed) {
  constexpr int kTries = 8;
  constexpr int kPhones = 4;
  // Each try builds a new server. The loop stops at the first failing try, so one fault is not
  // reported eight times.
  for (int attempt = 0; attempt < kTries && !HasFailure(); ++attempt) {
    start_server();
    std::vector<PhoneClient> phones;
    // The vector is filled before any thread starts and is not resized until the threads are
    // joined. The references the threads hold stay valid for that whole time.
    for (int i = 0; i < kPhones; ++i) phones.push_back(paired_phone(static_cast<uint8_t>(i + 1), "Phone"));
    // Every thread waits here until all four have arrived, so the four StartStream requests go out
    // as close together as possible.
    std::latch go(kPhones);
    std::atomic<int> served = 0;
    std::vector<std::thread> threads;
    for (PhoneClient& phone : phones) {
      threads.emplace_back([&] {
        go.arrive_and_wait();
        if (!phone.send(start_stream_on(1280, 720, 60, 8000, 0))) return;
        if (started(phone).width != 1280) return;
        const Received got =
            receive(phone, Clock::now() + 10s, [](const Received& r) { return !r.pictures.empty(); });
        if (!got.pictures.empty()) ++served;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(served, kPhones) << "try " << attempt;
    // A zero wait only asks whether the server has already exited. It must still be running after
    // all four streams started.
    EXPECT_FALSE(server_->wait_exit(0ms))
        << "the server ended in try " << attempt << ": " << server_->stderr_text();
    phones.clear();
    // Phones are closed before the server is dropped, so the next try starts with no connections
    // left over.
    server_.reset();
  }
}

// Asks for a small screenshot; true when its pieces arrive.
bool screenshot_arrives(PhoneClient& phone) {
  // Requests a 320 × 180 screenshot. The reply comes as ScreenshotChunk pieces using the same
  // index and count header layout as VideoChunk.
  if (!phone.send({MessageKind::Screenshot, WireWriter().u16(320).u16(180).u8(60).take()})) return false;
  for (;;) {
    auto frame = phone.receive();
    if (!frame || frame->kind != MessageKind::ScreenshotChunk) return false;
    WireReader r(frame->payload);
    (void)r.u32();
    const uint16_t index = *r.u16();
    const uint16_t count = *r.u16();
    // Returns true at the last piece, where index + 1 reaches count. Anything other than a
    // ScreenshotChunk, or a closed connection, makes it return false.
    if (index + 1 >= count) return true;
  }
}

bool input_answered(PhoneClient& phone, uint32_t n) {
  // The ping is sent only if the mouse move was sent. A matching pong shows the connection still
  // answers after its input was handled.
  return phone.send(mouse_move(3, 2)) && phone.request(ping(n)) == pong(n);
}

// One phone's input meets the X server's loss on its connection's thread; after the server's
// return another phone's connection takes input up again and a new stream runs.
TEST_F(StreamBinary, AfterTheXServerReturnsAnotherPhonesInputAndStreamWork) {
  start_server();
  PhoneClient first = paired_phone(1, "Pixel");
  EXPECT_TRUE(input_answered(first, 1));
  xvfb_->kill();
  // Input arrives while the X server is gone, and the connection must still answer.
  EXPECT_TRUE(input_answered(first, 2));
  ASSERT_TRUE(xvfb_->restart());
  // The second phone pairs only after the restart, so its connection first meets the new X server.
  PhoneClient second = paired_phone(2, "Galaxy");
  EXPECT_TRUE(input_answered(second, 3));
  ASSERT_TRUE(second.send(start_stream_on(640, 360, 30, 1000, 0)));
  EXPECT_EQ(started(second).width, 640);
  const Received got =
      receive(second, Clock::now() + 5s, [](const Received& r) { return r.pictures.size() >= 2; });
  EXPECT_GE(got.pictures.size(), 2u);
}

// The X server killed or ended while a stream runs and input flows, then started again, a few
// times: each time the stream ends, and input, a screenshot and a new stream work again without
// restarting the program.
TEST_F(StreamBinary, TheXServerGoingAndComingBackAgainAndAgain) {
  start_server();
  PhoneClient input = paired_phone(1, "Pixel");
  Token token{};
  {
    auto phone = PhoneClient::connect(port_);
    ASSERT_TRUE(phone);
    auto paired = pair_by_logged_pin(*phone, *server_, device(2), "Galaxy");
    ASSERT_TRUE(paired);
    token = *paired;
  }
  uint32_t pings = 0;
  for (int round = 0; round < 4 && !HasFailure(); ++round) {
    auto connected = PhoneClient::connect(port_);
    ASSERT_TRUE(connected);
    PhoneClient& watcher = *connected;
    ASSERT_TRUE(watcher.authenticate(device(2), "Galaxy", token));
    ASSERT_TRUE(watcher.send(start_stream_on(640, 360, 30, 1000, 0)));
    EXPECT_EQ(started(watcher).width, 640) << "round " << round;
    EXPECT_FALSE(receive(watcher, Clock::now() + 5s, [](const Received& r) { return !r.pictures.empty(); })
                     .pictures.empty())
        << "round " << round;
    std::atomic<bool> moving = true;
    // Sends a mouse move every 5 ms from the input phone, so input is in flight at the moment the
    // display goes away. The thread stops when a send fails.
    std::thread mover([&] {
      while (moving) {
        if (!input.send(mouse_move(1, 1))) break;
        std::this_thread::sleep_for(5ms);
      }
    });
    // Waits 50, 100, 150 and then 200 ms, so the display is lost at a different point of the
    // stream each round.
    std::this_thread::sleep_for(50ms * (round + 1));
    const auto lost_at = Clock::now();
    // Even rounds use `kill` and odd rounds use `stop`, so both ways of losing the X server are
    // covered.
    if (round % 2 == 0) {
      xvfb_->kill();
    } else {
      xvfb_->stop();
    }
    const Received rest = receive(watcher, lost_at + 10s);
    EXPECT_TRUE(rest.ended) << "round " << round;
    EXPECT_LT(Clock::now() - lost_at, 5s) << "round " << round;
    moving = false;
    mover.join();
    // Pings are numbered `++pings` so every reply is matched to its own request across all rounds.
    // Input is checked both while X is down and after it returns.
    EXPECT_TRUE(input_answered(input, ++pings)) << "round " << round;
    ASSERT_TRUE(xvfb_->restart());
    EXPECT_TRUE(input_answered(input, ++pings)) << "round " << round;
    EXPECT_TRUE(screenshot_arrives(input)) << "round " << round;
  }
  PhoneClient last = paired_phone(3, "Moto");
  ASSERT_TRUE(last.send(start_stream_on(640, 360, 30, 1000, 0)));
  EXPECT_EQ(started(last).width, 640);
  EXPECT_GE(receive(last, Clock::now() + 5s, [](const Received& r) { return r.pictures.size() >= 2; })
                .pictures.size(),
            2u);
}

TEST_F(StreamBinary, SeveralPhonesEachGetTheirOwnStream) {
  start_server();
  Mover mover(xvfb_->name());
  PhoneClient a = paired_phone(1, "Pixel");
  PhoneClient b = paired_phone(2, "Galaxy");
  ASSERT_TRUE(a.send(start_stream_on(1280, 720, 30, 4000, 0)));
  ASSERT_TRUE(b.send(start_stream_on(320, 240, 15, 500, 0)));
  EXPECT_EQ(started(a).width, 1280);
  EXPECT_EQ(started(b).width, 320);
  Received got_a;
  Received got_b;
  const auto until = Clock::now() + 2s;
  // Phone b is read on its own thread while a is read here, so both streams are drained over the
  // same 2 s window.
  std::thread reader([&] { got_b = receive(b, until); });
  got_a = receive(a, until);
  reader.join();
  for (const Received* got : {&got_a, &got_b}) {
    ASSERT_FALSE(got->ended);
    ASSERT_GT(got->pictures.size(), 10u);
    EXPECT_EQ(got->pictures.front().number, 1u);
    // Numbered from 1 with none missing, so the last number equals the picture count.
    EXPECT_EQ(got->pictures.back().number, got->pictures.size());
  }
  const auto pa = probe(got_a.pictures, dir_);
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->width, 1280u);
  const auto pb = probe(got_b.pictures, dir_);
  ASSERT_TRUE(pb);
  EXPECT_EQ(pb->width, 320u);
  EXPECT_EQ(pb->height, 180u);
  // At 30 fps against 15 fps, the first phone must receive more pictures in the same window.
  EXPECT_GT(got_a.pictures.size(), got_b.pictures.size());
}

TEST_F(StreamBinary, SoundIsAnnouncedAndCarriedBesideTheVideo) {
  PulseServer pulse({"lftest float32le 48000 2"});
  if (!pulse.ok()) GTEST_SKIP() << pulse.failure();
  start_server(true);
  PhoneClient phone = paired_phone(1, "Pixel");
  ASSERT_TRUE(phone.send(start_stream_with_sound()));
  const Started s = started(phone);
  EXPECT_EQ(s.rate, 48000u);
  EXPECT_EQ(s.channels, 2);
  EXPECT_TRUE(
      server_->wait_for_line("“Pixel” is watching screen 1 of 1 as video (640x360, 30 fps, with sound)"));
  // Five seconds of a square wave played into the default output.
  std::string wave;
  // Builds 5 s of interleaved stereo floats. The sign flips every 100 values, which is every 50
  // frames, giving a 480 Hz square wave at ±0.25.
  for (int i = 0; i < 48000 * 5 * 2; ++i) {
    const float v = (i / 100) % 2 ? 0.25f : -0.25f;
    wave.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  const auto file = dir_.path() / "wave.raw";
  write_file(file, wave);
  PipedChild player = start_piped(
      {"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2", file.string()});
  const Received got = receive(phone, Clock::now() + 3500ms);
  end_child(player);
  ASSERT_FALSE(got.ended);
  EXPECT_FALSE(got.pictures.empty());
  // An idle null sink takes up to a second to start; then 16-bit stereo at 48 kHz, 192000 bytes a second.
  EXPECT_GT(got.audio.size(), 300000u);
  EXPECT_LT(got.audio.size(), 700000u);
}

// A tone played into the sink comes to the phone as played, whether the sink mixes in floats or 16 bits.
class StreamSound : public StreamBinary, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamSound, AToneInTheSinkArrivesAtItsFrequencyAndLevel) {
  const std::string format = GetParam();
  PulseServer pulse({"lftest " + format + " 48000 2"});
  if (!pulse.ok()) GTEST_SKIP() << pulse.failure();
  start_server(true);
  PhoneClient phone = paired_phone(1, "Pixel");
  ASSERT_TRUE(phone.send(start_stream_with_sound()));
  const Started s = started(phone);
  ASSERT_EQ(s.rate, kToneRate);
  ASSERT_EQ(s.channels, 2);
  const auto file = dir_.path() / "tone.raw";
  // The tone is written in the sink's own sample format, so the same expectations hold for both
  // parameter values.
  write_file(file, stereo_tone(format, 5));
  PipedChild player = start_piped(
      {"pacat", "--playback", "--raw", "--format=" + format, "--rate=48000", "--channels=2", file.string()});
  const Received got = receive(phone, Clock::now() + 3500ms);
  end_child(player);
  ASSERT_FALSE(got.ended);
  EXPECT_FALSE(got.other);
  // AudioChunk carries 16-bit little-endian samples, left and right in turn.
  std::vector<int16_t> samples;
  for (size_t i = 0; i + 1 < got.audio.size(); i += 2)
    samples.push_back(static_cast<int16_t>(got.audio[i] | (got.audio[i + 1] << 8)));
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    const std::vector<double> x = tone_block(samples, channel);
    ASSERT_FALSE(x.empty()) << "the tone did not arrive (" << got.audio.size() << " bytes of sound)";
    const double hz = channel == 0 ? kToneLeftHz : kToneRightHz;
    // Each channel must carry its own frequency within 2% and its peak level within 3% of the
    // played amplitude scaled to 16 bits.
    EXPECT_NEAR(dominant_frequency(x), hz, hz * 0.02);
    EXPECT_NEAR(peak_from_rms(x), kToneAmplitude * 32767, kToneAmplitude * 32767 * 0.03);
  }
}

// Runs the tone test once with a float sink and once with a 16-bit sink.
INSTANTIATE_TEST_SUITE_P(SinkFormats, StreamSound, ::testing::Values("float32le", "s16le"));

// Without a sound server the stream does not wait for one: it starts at once, silent.
TEST_F(StreamBinary, WithoutASoundServerTheStreamStartsAtOnceWithoutSound) {
  // Sound is still requested, but with no sound server present the stream must start within a
  // second.
  NoPulseServer nothing;
  start_server(true);
  PhoneClient phone = paired_phone(1, "Pixel");
  const auto asked = Clock::now();
  ASSERT_TRUE(phone.send(start_stream_with_sound()));
  const Started s = started(phone);
  const auto waited = Clock::now() - asked;
  EXPECT_LT(waited, 1s) << "the stream waited for sound";
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.rate, 0u);
  EXPECT_EQ(s.channels, 0);
  EXPECT_TRUE(server_->wait_for_line("“Pixel” is watching screen 1 of 1 as video (640x360, 30 fps)"));
  const Received got = receive(phone, Clock::now() + 1500ms);
  ASSERT_FALSE(got.ended);
  EXPECT_FALSE(got.pictures.empty());
  EXPECT_TRUE(got.audio.empty());
  EXPECT_FALSE(got.other);
}

}  // namespace
}  // namespace lf
