#pragma once
// Test double of desktop duplication: a scripted monitor list and, per duplication, scripted answers
// to acquire_frame; records what was opened and how often frames were asked for. A lent picture has
// rows wider than the picture and is scrawled over at the next call, as a reused shared image would
// be, so that a caller reading past a row or keeping the picture too long gets other bytes.

#include <deque>
#include <memory>

#include "platform/monitor_duplication.h"

namespace lf {

// One scripted acquire_frame answer.
struct ScriptedFrame {
  enum class Kind { Picture, Nothing, Failure };
  Kind kind = Kind::Nothing;
  uint32_t width = 0;  // Picture: filled with `shade`
  uint32_t height = 0;
  uint8_t shade = 0;
  uint32_t error = hr::kDxgiAccessLost;  // Failure

  static ScriptedFrame picture(uint32_t width, uint32_t height, uint8_t shade);
  static ScriptedFrame nothing();
  static ScriptedFrame failure(uint32_t code = hr::kDxgiAccessLost);
};

class RecordingDuplicationBackend final : public DuplicationBackend {
 public:
  HResult<std::vector<DesktopArea>> list_monitors() override;
  HResult<DuplicationPtr> duplicate(const DesktopArea& monitor) override;

  // Shared with the duplications made, so a test may change it while a stream runs.
  struct Script {
    std::vector<DesktopArea> monitors;
    std::optional<uint32_t> list_failure;       // list_monitors fails with this code
    std::optional<uint32_t> duplicate_failure;  // duplicate fails with this code
    // Answers of the duplications in order of the calls; once empty, nothing new.
    std::deque<ScriptedFrame> frames;
    // Recorded.
    std::vector<DesktopArea> opened;
    size_t acquires = 0;
    size_t open_now = 0;  // duplications not yet destroyed
    std::vector<uint32_t> timeouts;
  };
  std::shared_ptr<Script> script = std::make_shared<Script>();
};

}  // namespace lf
