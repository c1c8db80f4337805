/*
 * Tests handle_screenshot and send_screenshot_chunks by capturing their output in a MemoryStream
 * and parsing it back into ScreenshotChunk and ScreenRefused frames. The refusal cases check the
 * refusal bytes, that counter_ stays put and the log lines. The chunking cases check 4000-byte
 * pieces and that a failed write stops the sending. On a private Xvfb display, the joined chunks
 * must decode to the painted quadrants. Other Xvfb cases check size and quality clamping, shot-id
 * numbering and wrap-around, and recovery after the display goes away.
 */
#include "screen/screenshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "protocol/frame.h"
#include "protocol/wire.h"
#include "screen/screenshot_chunks.h"
#include "support/jpeg_decode.h"
#include "support/memory_stream.h"
#include "support/screen_xvfb.h"
#include "support/xvfb_display.h"

namespace lf {
namespace {

// One ScreenshotChunk frame, split into its header fields and data bytes.
struct Chunk {
  uint32_t shot_id = 0;
  uint16_t index = 0, count = 0, cursor_x = 0, cursor_y = 0;
  std::vector<uint8_t> data;
};

struct Reply {
  std::vector<Chunk> chunks;
  std::vector<uint8_t> refusals;
};

// Reads frames until every written byte is consumed. A refusal contributes its single reason byte,
// and any other frame is expected to be a chunk.
Reply parse(const std::vector<uint8_t>& written) {
  MemoryStream in(written);
  Reply r;
  while (in.read_position() < written.size()) {
    auto frame = read_frame(in);
    EXPECT_TRUE(frame);
    // Stops at the first unreadable frame instead of trying to read on from it.
    if (!frame) break;
    if (frame->kind == MessageKind::ScreenRefused) {
      EXPECT_EQ(frame->payload.size(), 1u);
      r.refusals.push_back(frame->payload.at(0));
      continue;
    }
    EXPECT_EQ(frame->kind, MessageKind::ScreenshotChunk);
    WireReader w(frame->payload);
    Chunk c;
    c.shot_id = *w.u32();
    c.index = *w.u16();
    c.count = *w.u16();
    c.cursor_x = *w.u16();
    c.cursor_y = *w.u16();
    auto rest = w.bytes(w.remaining());
    c.data.assign(rest->begin(), rest->end());
    r.chunks.push_back(std::move(c));
  }
  return r;
}

// Copies the lines while holding log_lock.
std::vector<std::string> log_of(SharedState& shared) {
  std::lock_guard lock(shared.log_lock);
  return {shared.log_lines.begin(), shared.log_lines.end()};
}

class ScreenshotTest : public ::testing::Test {
 protected:
  // English is forced so the log lines compare as written here.
  void SetUp() override { setenv("LANTERNFIG_LANG", "en", 1); }
  void allow(bool on) {
    std::lock_guard lock(shared_.state_lock);
    shared_.state.config.allow_screen = on;
  }
  Reply ask(uint16_t w, uint16_t h, uint8_t q) {
    MemoryStream out;
    // handle_screenshot advances counter_ each time it sends a shot. Its frames are parsed from
    // everything it wrote.
    EXPECT_TRUE(handle_screenshot(out, shared_, ScreenshotRequest{w, h, q}, "Pixel", counter_));
    return parse(out.written());
  }
  SharedState shared_;
  uint32_t counter_ = 0;
};

TEST_F(ScreenshotTest, TurnedOffIsRefusedEveryTime) {
  allow(false);
  for (int i = 0; i < 3; ++i) {
    const Reply r = ask(640, 480, 80);
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(r.refusals, std::vector<uint8_t>{ScreenRefusal::ScreenTurnedOff});
  }
  // Refusals never advance the counter, but each one is logged.
  EXPECT_EQ(counter_, 0u);
  const auto log = log_of(shared_);
  ASSERT_EQ(log.size(), 3u);
  for (const auto& line : log) EXPECT_EQ(line, "“Pixel” tried to view the screen: turned off on this PC");
}

TEST_F(ScreenshotTest, NoScreenIsUnavailable) {
  // With no DISPLAY the screen cannot be read.
  unsetenv("DISPLAY");
  const Reply r = ask(640, 480, 80);
  EXPECT_EQ(r.refusals, std::vector<uint8_t>{ScreenRefusal::ScreenUnavailable});
  EXPECT_EQ(counter_, 0u);
  EXPECT_EQ(log_of(shared_),
            std::vector<std::string>{"“Pixel” tried to view the screen: not available here"});
}

TEST(ScreenshotChunks, CutIntoPiecesOf4000) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  // An exact multiple of 4000 ends with a full piece, never an empty one. 8001 leaves a final
  // 1-byte piece.
  const Case cases[] = {{1, {1}}, {4000, {4000}}, {8000, {4000, 4000}}, {8001, {4000, 4000, 1}}};
  for (const Case& c : cases) {
    std::vector<uint8_t> file(c.size);
    // A position-dependent pattern, so a reordered or shifted piece changes the joined file.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    MemoryStream out;
    ASSERT_TRUE(send_screenshot_chunks(out, 9, 123, 456, file));
    const Reply r = parse(out.written());
    ASSERT_EQ(r.chunks.size(), c.pieces.size()) << c.size;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < r.chunks.size(); ++i) {
      EXPECT_EQ(r.chunks[i].shot_id, 9u);
      EXPECT_EQ(r.chunks[i].index, i);
      EXPECT_EQ(r.chunks[i].count, c.pieces.size());
      EXPECT_EQ(r.chunks[i].cursor_x, 123);
      EXPECT_EQ(r.chunks[i].cursor_y, 456);
      EXPECT_EQ(r.chunks[i].data.size(), c.pieces[i]);
      joined.insert(joined.end(), r.chunks[i].data.begin(), r.chunks[i].data.end());
    }
    EXPECT_EQ(joined, file);
  }
}

// Accepts `budget` frames' worth of bytes, then fails.
class FailingStream final : public ByteStream {
 public:
  explicit FailingStream(size_t budget) : budget_(budget) {}
  Result<size_t> read_some(std::span<uint8_t>) override { return 0; }
  Result<size_t> write_some(std::span<const uint8_t> data) override {
    if (written_ + data.size() > budget_) return fail(ErrorKind::Other, "Broken pipe (os error 32)");
    written_ += data.size();
    return data.size();
  }
  Result<void> flush() override { return {}; }
  size_t written() const { return written_; }

 private:
  size_t budget_;
  size_t written_ = 0;
};

TEST(ScreenshotChunks, FailedWriteStops) {
  const std::vector<uint8_t> file(12000, 1);
  // A full first frame is 4015 bytes, 12 of them chunk header and 4000 data. The second frame's
  // write would pass the budget.
  FailingStream out(4015 + 10);  // the first frame and a little
  auto r = send_screenshot_chunks(out, 1, 0, 0, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Broken pipe (os error 32)");
  // The error is passed up unchanged, and exactly one frame reaches the stream.
  EXPECT_EQ(out.written(), 4015u);
}

struct Picture {
  unsigned width = 0, height = 0;
  int luma_h = 0, luma_q0 = 0;
  std::vector<uint8_t> rgb;
};

// Keeps only the luma sampling factor and the first entry of quantisation table 0.
Picture decode(const std::vector<uint8_t>& file) {
  Picture p;
  auto d = test::decode_jpeg(file, [&](const jpeg_decompress_struct& cinfo) {
    p.luma_h = cinfo.comp_info[0].h_samp_factor;
    p.luma_q0 = cinfo.quant_tbl_ptrs[0]->quantval[0];
  });
  p.width = d.width;
  p.height = d.height;
  p.rgb = std::move(d.rgb);
  return p;
}

std::vector<uint8_t> joined(const Reply& r) {
  std::vector<uint8_t> file;
  for (const Chunk& c : r.chunks) file.insert(file.end(), c.data.begin(), c.data.end());
  return file;
}

class ScreenshotOnXvfb : public ScreenshotTest {
 protected:
  void SetUp() override {
    ScreenshotTest::SetUp();
    // A 1920x1080 display at 24-bit depth.
    xvfb_ = std::make_unique<XvfbDisplay>("1920x1080x24");
    if (!xvfb_->running()) GTEST_SKIP() << "Xvfb could not be started (scripts/setup installs it)";
    // DISPLAY points at the private display, so capture reads it.
    setenv("DISPLAY", xvfb_->name().c_str(), 1);
    painter_ = std::make_unique<test::Painter>(xvfb_->name());
    ASSERT_TRUE(painter_->ok());
    // Red, green / blue, white quadrants.
    painter_->fill(0, 0, 960, 540, 255, 0, 0);
    painter_->fill(960, 0, 960, 540, 0, 255, 0);
    painter_->fill(0, 540, 960, 540, 0, 0, 255);
    painter_->fill(960, 540, 960, 540, 255, 255, 255);
    painter_->move_pointer(960, 270);
  }
  // The painter is released before the display it draws on is stopped.
  void TearDown() override {
    painter_.reset();
    xvfb_.reset();
  }
  std::unique_ptr<XvfbDisplay> xvfb_;
  std::unique_ptr<test::Painter> painter_;
};

TEST_F(ScreenshotOnXvfb, PictureArrivesInChunksThatDecode) {
  const Reply r = ask(1920, 1080, 90);
  ASSERT_TRUE(r.refusals.empty());
  ASSERT_GE(r.chunks.size(), 1u);
  for (size_t i = 0; i < r.chunks.size(); ++i) {
    EXPECT_EQ(r.chunks[i].shot_id, 1u);
    EXPECT_EQ(r.chunks[i].index, i);
    EXPECT_EQ(r.chunks[i].count, r.chunks.size());
    EXPECT_EQ(r.chunks[i].cursor_x, 32784);
    EXPECT_EQ(r.chunks[i].cursor_y, 270 * 65535 / 1079);
    // Every chunk except the last carries a full 4000 bytes.
    if (i + 1 < r.chunks.size()) {
      EXPECT_EQ(r.chunks[i].data.size(), 4000u);
    }
  }
  const Picture p = decode(joined(r));
  ASSERT_EQ(p.width, 1920u);
  ASSERT_EQ(p.height, 1080u);
  EXPECT_EQ(p.luma_h, 1);  // 4:4:4 from 90
  auto near = [&](unsigned x, unsigned y, int r8, int g, int b) {
    const uint8_t* px = &p.rgb[(size_t{y} * p.width + x) * 3];
    EXPECT_NEAR(px[0], r8, 6) << x << "," << y;
    EXPECT_NEAR(px[1], g, 6) << x << "," << y;
    EXPECT_NEAR(px[2], b, 6) << x << "," << y;
  };
  // These are the centres of the four quadrants.
  near(480, 270, 255, 0, 0);
  near(1440, 270, 0, 255, 0);
  near(480, 810, 0, 0, 255);
  near(1440, 810, 255, 255, 255);
  EXPECT_EQ(log_of(shared_), std::vector<std::string>{"“Pixel” is viewing the screen"});
}

TEST_F(ScreenshotOnXvfb, BoundsAndQualityAreClamped) {
  struct Case {
    uint16_t w, h;
    uint8_t q;
    unsigned want_w, want_h;
    int luma_h, luma_q0;
  };
  // luma_q0 is the first luma base entry, 16, scaled by quality. 20 gives 40, 95 gives 2, 89 gives
  // 4 and 90 gives 3. A 640x640 box gives 640x360.
  const Case cases[] = {
      {0, 0, 0, 160, 90, 2, 40},              // 160 x 120 floor, quality 20
      {65535, 65535, 255, 1920, 1080, 1, 2},  // the screen's own size, quality 95
      {640, 640, 89, 640, 360, 2, 4},         // 4:2:0 below 90
      {640, 640, 90, 640, 360, 1, 3},         // 4:4:4 from 90
  };
  for (const Case& c : cases) {
    const Reply r = ask(c.w, c.h, c.q);
    ASSERT_TRUE(r.refusals.empty());
    const Picture p = decode(joined(r));
    EXPECT_EQ(p.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(p.luma_h, c.luma_h) << int(c.q);
    EXPECT_EQ(p.luma_q0, c.luma_q0) << int(c.q);
  }
}

TEST_F(ScreenshotOnXvfb, ShotIdsSkipRefusalsAndWrap) {
  EXPECT_EQ(ask(160, 120, 50).chunks.at(0).shot_id, 1u);
  allow(false);
  EXPECT_EQ(ask(160, 120, 50).refusals, std::vector<uint8_t>{ScreenRefusal::ScreenTurnedOff});
  allow(true);
  EXPECT_EQ(ask(160, 120, 50).chunks.at(0).shot_id, 2u);
  // The refused request used no id, so two shots leave the counter at 2.
  EXPECT_EQ(counter_, 2u);
  const auto log = log_of(shared_);
  // The second successful shot adds no new viewing line.
  ASSERT_EQ(log.size(), 2u);  // "is viewing" once, then the refusal
  EXPECT_EQ(log[0], "“Pixel” is viewing the screen");
  counter_ = std::numeric_limits<uint32_t>::max();
  // After the maximum the id wraps to 1, skipping 0. The wrapped shot adds no log line either.
  EXPECT_EQ(ask(160, 120, 50).chunks.at(0).shot_id, 1u);
  EXPECT_EQ(counter_, 1u);
  EXPECT_EQ(log_of(shared_).size(), 2u);
}

TEST_F(ScreenshotOnXvfb, ScreenGoneIsUnavailableThenBack) {
  ASSERT_FALSE(ask(160, 120, 50).chunks.empty());
  painter_.reset();
  xvfb_->stop();
  // With the display stopped, the same request is refused as unavailable.
  EXPECT_EQ(ask(160, 120, 50).refusals, std::vector<uint8_t>{ScreenRefusal::ScreenUnavailable});
  ASSERT_TRUE(xvfb_->restart());
  // The unavailable refusal used no id, so the next shot is 2.
  EXPECT_EQ(ask(160, 120, 50).chunks.at(0).shot_id, 2u);
}

}  // namespace
}  // namespace lf
