/*
 * Serves scripted monitor lists and frames to code under test while counting the duplications
 * opened and the frames asked for. The backend and every duplication it creates share one Script,
 * so frames come from a single queue in call order across all duplications. Each picture lives in
 * a buffer owned by its duplication and is filled with a filler byte at the next acquire.
 */
#include "platform/recording_duplication.h"

#include <algorithm>

namespace lf {
namespace {

class RecordingDuplication final : public Duplication {
 public:
  explicit RecordingDuplication(std::shared_ptr<RecordingDuplicationBackend::Script> script)
      : script_(std::move(script)) {
    // open_now counts live duplications, and the destructor takes this back.
    ++script_->open_now;
  }
  ~RecordingDuplication() override { --script_->open_now; }

  HResult<std::optional<ScreenImage>> acquire_frame(uint32_t timeout_ms) override {
    // The previous picture is scrawled over first, even when the next answer is a failure or
    // nothing.
    if (lent_) {
      std::ranges::fill(pixels_, kScrawl);
      lent_ = false;
    }
    ++script_->acquires;
    script_->timeouts.push_back(timeout_ms);
    // An empty queue answers like Kind::Nothing, after the acquire and timeout are recorded.
    if (script_->frames.empty()) return std::nullopt;
    const ScriptedFrame frame = script_->frames.front();
    script_->frames.pop_front();
    switch (frame.kind) {
      case ScriptedFrame::Kind::Nothing: return std::nullopt;
      case ScriptedFrame::Kind::Failure: return hr_fail(frame.error, "scripted failure");
      case ScriptedFrame::Kind::Picture: break;
    }
    // Rows carry kRowGap filler bytes past the picture: for width 2, row is 8 bytes and stride 72.
    const size_t row = size_t{frame.width} * 4;
    const size_t stride = row + kRowGap;
    pixels_.assign(stride * frame.height, kScrawl);
    for (size_t y = 0; y < frame.height; ++y) {
      std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(y * stride), row, frame.shade);
    }
    lent_ = true;
    return ScreenImage{pixels_.data(), frame.width, frame.height, stride};
  }

 private:
  static constexpr size_t kRowGap = 64;
  static constexpr uint8_t kScrawl = 0xA5;

  std::shared_ptr<RecordingDuplicationBackend::Script> script_;
  std::vector<uint8_t> pixels_;
  bool lent_ = false;
};

}  // namespace

ScriptedFrame ScriptedFrame::picture(uint32_t width, uint32_t height, uint8_t shade) {
  return ScriptedFrame{Kind::Picture, width, height, shade, 0};
}

ScriptedFrame ScriptedFrame::nothing() {
  return ScriptedFrame{};
}

ScriptedFrame ScriptedFrame::failure(uint32_t code) {
  return ScriptedFrame{Kind::Failure, 0, 0, 0, code};
}

HResult<std::vector<DesktopArea>> RecordingDuplicationBackend::list_monitors() {
  if (script->list_failure) return hr_fail(*script->list_failure, "scripted failure");
  return script->monitors;
}

HResult<DuplicationPtr> RecordingDuplicationBackend::duplicate(const DesktopArea& monitor) {
  if (script->duplicate_failure) return hr_fail(*script->duplicate_failure, "scripted failure");
  script->opened.push_back(monitor);
  return DuplicationPtr(new RecordingDuplication(script));
}

}  // namespace lf
