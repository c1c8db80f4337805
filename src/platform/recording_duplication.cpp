#include "platform/recording_duplication.h"

#include <algorithm>

namespace lf {
namespace {

class RecordingDuplication final : public Duplication {
 public:
  explicit RecordingDuplication(std::shared_ptr<RecordingDuplicationBackend::Script> script)
      : script_(std::move(script)) {
    ++script_->open_now;
  }
  ~RecordingDuplication() override { --script_->open_now; }

  HResult<std::optional<DuplicatedPicture>> acquire_frame(uint32_t timeout_ms,
                                                          std::vector<uint8_t>& bgra) override {
    ++script_->acquires;
    script_->timeouts.push_back(timeout_ms);
    if (script_->frames.empty()) return std::nullopt;
    const ScriptedFrame frame = script_->frames.front();
    script_->frames.pop_front();
    switch (frame.kind) {
      case ScriptedFrame::Kind::Nothing: return std::nullopt;
      case ScriptedFrame::Kind::Failure: return hr_fail(frame.error, "scripted failure");
      case ScriptedFrame::Kind::Picture: break;
    }
    bgra.resize(size_t{frame.size.width} * frame.size.height * 4);
    std::ranges::fill(bgra, frame.shade);
    return frame.size;
  }

 private:
  std::shared_ptr<RecordingDuplicationBackend::Script> script_;
};

}  // namespace

ScriptedFrame ScriptedFrame::picture(uint32_t width, uint32_t height, uint8_t shade) {
  return ScriptedFrame{Kind::Picture, DuplicatedPicture{width, height}, shade, 0};
}

ScriptedFrame ScriptedFrame::nothing() {
  return ScriptedFrame{};
}

ScriptedFrame ScriptedFrame::failure(uint32_t code) {
  return ScriptedFrame{Kind::Failure, {}, 0, code};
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
