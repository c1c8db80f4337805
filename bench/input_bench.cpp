// Input injection against a private Xvfb: the time from a MouseMove frame's arrival to its
// XTest request leaving the process (the backend's XFlush), and Text typing throughput.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "input/input_injection.h"
#include "input/input_state.h"
#include "platform/x11_input.h"
#include "protocol/frame.h"
#include "support/memory_stream.h"
#include "support/xvfb_display.h"

namespace lf {
namespace {

struct Desktop {
  Desktop() : xvfb("1920x1080x24") {
    if (xvfb.ok()) {
      backend = open_x11_input(xvfb.name());
      slot = make_input_state(*backend);
    }
  }
  XvfbDisplay xvfb;
  std::unique_ptr<InputSystem> backend;
  InputSlot slot;
};

Desktop& desktop() {
  static Desktop d;  // destroyed at exit, which ends its Xvfb
  return d;
}

std::vector<uint8_t> frame_bytes(uint8_t kind, std::vector<uint8_t> payload) {
  MemoryStream out;
  (void)write_frame(out, kind, payload);
  return out.written();
}

void BM_MouseMoveFrameToFlush(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.backend) return state.SkipWithError("Xvfb did not start");
  const auto right = frame_bytes(MessageKind::MouseMove, {1, 0, 0, 0});
  const auto left = frame_bytes(MessageKind::MouseMove, {0xFF, 0xFF, 0, 0});
  bool flip = false;
  for (auto _ : state) {
    MemoryStream stream(flip ? left : right);
    flip = !flip;
    auto frame = read_frame(stream);
    inject_input(d.slot, frame->kind, frame->payload);
  }
}
BENCHMARK(BM_MouseMoveFrameToFlush)->UseRealTime();

void BM_PointerAbsoluteFrameToFlush(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.backend) return state.SkipWithError("Xvfb did not start");
  const auto frame_a = frame_bytes(MessageKind::PointerAbsolute, {0, 0x40, 0, 0x40});
  const auto frame_b = frame_bytes(MessageKind::PointerAbsolute, {0, 0x80, 0, 0x80});
  bool flip = false;
  for (auto _ : state) {
    MemoryStream stream(flip ? frame_a : frame_b);
    flip = !flip;
    auto frame = read_frame(stream);
    inject_input(d.slot, frame->kind, frame->payload);
  }
}
BENCHMARK(BM_PointerAbsoluteFrameToFlush)->UseRealTime();

void text_benchmark(benchmark::State& state, const std::string& text, size_t chars) {
  Desktop& d = desktop();
  if (!d.backend) return state.SkipWithError("Xvfb did not start");
  const std::vector<uint8_t> payload(text.begin(), text.end());
  for (auto _ : state) inject_input(d.slot, MessageKind::Text, payload);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * chars));
}

// Characters of the keyboard layout.
void BM_TextLayoutCharacters(benchmark::State& state) {
  std::string text;
  while (text.size() < 64) text += "the quick brown fox ";
  text.resize(64);
  text_benchmark(state, text, 64);
}
BENCHMARK(BM_TextLayoutCharacters)->UseRealTime();

// Characters lent spare keycodes: "héllo ✓ 😀" (9 characters, 3 of them beyond the layout).
void BM_TextBeyondLayout(benchmark::State& state) {
  text_benchmark(state, "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80", 9);
}
BENCHMARK(BM_TextBeyondLayout)->UseRealTime();

// A character not typed before in every message (CJK ideographs, one at a time): each one
// takes a keymap change, and spare keycodes are lent again only after a pause.
void BM_TextFreshCharacters(benchmark::State& state) {
  Desktop& d = desktop();
  if (!d.backend) return state.SkipWithError("Xvfb did not start");
  uint32_t cp = 0x4E00;
  for (auto _ : state) {
    const std::vector<uint8_t> payload = {static_cast<uint8_t>(0xE0 | (cp >> 12)),
                                          static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
                                          static_cast<uint8_t>(0x80 | (cp & 0x3F))};
    ++cp;
    inject_input(d.slot, MessageKind::Text, payload);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TextFreshCharacters)->UseRealTime();

}  // namespace
}  // namespace lf

BENCHMARK_MAIN();
