/*
 * Checks the pure sizing and placement rules of a stream and the opening of a monitor capture.
 * output_size must fit the source into the requested box, keep even sides, never enlarge, and
 * respect the floors shown in the cases. stream_rates must clamp frame rate and bitrate.
 * cursor_axis must map a pixel onto 0..65535 across one monitor. monitor_order must sort
 * rectangles. open_monitor_capture, run against the recording duplication backend, must pick a
 * monitor by that order and pass on backend failures with their codes.
 */
#include "stream/stream_params.h"

#include <gtest/gtest.h>

#include "platform/recording_duplication.h"
#include "stream/monitor_capture.h"

namespace lf {
namespace {

// Builds a request that differs from the default only in its box; the other fields keep whatever
// StreamRequest defaults to.
StreamRequest box(uint16_t w, uint16_t h) {
  StreamRequest r;
  r.max_width = w;
  r.max_height = h;
  return r;
}

// Widths are scaled first and odd results are rounded down to even, e.g. 801x601 in an unlimited
// box gives 800x600; a box under 320x240, even 0x0, is treated as 320x240, so 1920x1080 gives
// 320x180.
TEST(StreamParams, OutputSizeFitsTheBoxEvenAndNeverEnlarged) {
  struct Case {
    uint32_t sw, sh;
    uint16_t bw, bh;
    OutputSize want;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, {1280, 720}},
      {1366, 768, 1280, 720, {1280, 718}},  // 768 * 1280/1366 = 719.6 -> 719 -> 718
      {1920, 1080, 100, 100, {320, 180}},   // box raised to 320x240
      {1920, 1080, 0, 0, {320, 180}},
      {1920, 1080, 65535, 65535, {1920, 1080}},
      {1280, 1024, 4000, 4000, {1280, 1024}},
      {1, 1, 1280, 720, {16, 16}},  // never below 16
      {801, 601, 65535, 65535, {800, 600}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_size(c.sw, c.sh, box(c.bw, c.bh)), c.want)
        << c.sw << "x" << c.sh << " in " << c.bw << "x" << c.bh;
  }
}

// Frame rate is clamped to 5..60 and bitrate to 500..20000 kbps; in every case the third field
// equals 1000 / fps rounded down, e.g. 1000 / 60 = 16 and 1000 / 30 = 33.
TEST(StreamParams, RatesAreClamped) {
  struct Case {
    uint8_t fps;
    uint16_t kbps;
    StreamRates want;
  };
  const Case cases[] = {
      {0, 0, {5, 500, 200}},
      {200, 65535, {60, 20000, 16}},
      {255, 8000, {60, 8000, 16}},
      {30, 499, {30, 500, 33}},
  };
  for (const Case& c : cases) {
    StreamRequest r;
    r.fps = c.fps;
    r.bitrate_kbps = c.kbps;
    EXPECT_EQ(stream_rates(r), c.want) << int{c.fps} << " fps " << c.kbps << " kbps";
  }
}

// The arguments are position, monitor left and monitor width; the last pixel maps to 65535, so the
// divisor is width - 1: 540 * 65535 / 1080 = 32767.5, truncated to 32767; widths of 1 or 0 always
// give 0 rather than dividing by zero.
TEST(StreamParams, CursorAxisAcrossTheMonitor) {
  EXPECT_EQ(cursor_axis(1920, 1920, 2560), 0);   // left edge of a monitor right of the primary
  EXPECT_EQ(cursor_axis(-5000, 1920, 2560), 0);  // far left
  EXPECT_EQ(cursor_axis(1920 + 2559, 1920, 2560), 65535);
  EXPECT_EQ(cursor_axis(99999, 1920, 2560), 65535);  // far right
  EXPECT_EQ(cursor_axis(-1, -1920, 1920), 65535);    // right edge of a monitor left of the primary
  EXPECT_EQ(cursor_axis(540, 0, 1081), 32767);
  EXPECT_EQ(cursor_axis(10, 0, 1), 0);  // 1 pixel wide
  EXPECT_EQ(cursor_axis(10, 0, 0), 0);
}

std::vector<MonitorRect> rects(std::initializer_list<MonitorRect> list) {
  return list;
}

// The monitor at (0, 0) goes first, the rest by left edge, then by top; in the third case both
// monitors at left 1920 are ordered by top, -600 before 500.
TEST(MonitorOrder, OriginFirstThenLeftThenTopStable) {
  using V = std::vector<size_t>;
  EXPECT_EQ(monitor_order(rects({{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}})),
            (V{1, 0, 2}));
  EXPECT_EQ(monitor_order(rects({{0, -1080, 1920, 1080}, {0, 0, 1920, 1080}})), (V{1, 0}));
  EXPECT_EQ(monitor_order(rects({{1920, 500, 800, 600}, {1920, -600, 800, 600}, {0, 0, 1920, 1080}})),
            (V{2, 1, 0}));
  // Mirrored monitors keep their listed order.
  EXPECT_EQ(monitor_order(rects({{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {5, 0, 10, 10}, {5, 0, 10, 10}})),
            (V{0, 1, 2, 3}));
  EXPECT_EQ(monitor_order({}), V{});
}

// The backend lists monitors out of order; monitor_order gives [1, 2, 0], so request 4 is 4 % 3 =
// 1, the left monitor, and request 255 is 255 % 3 = 0, the one at the origin.
TEST(MonitorCapture, IndexIsTheRequestModuloTheCount) {
  RecordingDuplicationBackend backend;
  backend.script->monitors = {{1920, 0, 1280, 1024}, {0, 0, 1920, 1080}, {-1920, 0, 1920, 1200}};
  struct Case {
    uint8_t monitor;
    unsigned index;
    MonitorRect rect;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 1920, 1080}},     {1, 1, {-1920, 0, 1920, 1200}}, {2, 2, {1920, 0, 1280, 1024}},
      {4, 1, {-1920, 0, 1920, 1200}}, {255, 0, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    auto capture = open_monitor_capture(backend, c.monitor);
    ASSERT_TRUE(capture) << int{c.monitor};
    EXPECT_EQ(capture->index, c.index);
    EXPECT_EQ(capture->count, 3u);
    EXPECT_EQ(capture->rect, c.rect);
    EXPECT_EQ(capture->picture_width, static_cast<uint32_t>(c.rect.width));
    // The backend records the desktop area it was asked to duplicate, which must be the chosen
    // monitor's rectangle.
    EXPECT_EQ(backend.script->opened.back(),
              (DesktopArea{c.rect.left, c.rect.top, c.rect.width, c.rect.height}));
    close_monitor_capture(*capture);
    // Closing must release the duplication the backend counts as open.
    EXPECT_EQ(backend.script->open_now, 0u);
  }

  backend.script->monitors = {{0, 0, 800, 600}};
  // With one monitor every request, however large, selects index 0.
  for (uint8_t m : {0, 1, 7}) {
    auto capture = open_monitor_capture(backend, m);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->index, 0u);
    EXPECT_EQ(capture->count, 1u);
  }
}

// An empty monitor list fails with kDxgiNotFound; a backend refusal to duplicate passes its own
// code through unchanged.
TEST(MonitorCapture, FailuresCarryTheirCode) {
  RecordingDuplicationBackend backend;
  auto none = open_monitor_capture(backend, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, hr::kDxgiNotFound);
  backend.script->monitors = {{0, 0, 800, 600}};
  backend.script->duplicate_failure = hr::kDxgiAccessLost;
  auto refused = open_monitor_capture(backend, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, hr::kDxgiAccessLost);
}

}  // namespace
}  // namespace lf
