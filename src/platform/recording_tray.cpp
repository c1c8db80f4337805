#include "platform/recording_tray.h"

namespace lf {

namespace {

class RecordedIcon final : public TrayIcon {
 public:
  RecordedIcon(std::shared_ptr<bool> alive, std::function<void()> on_drop)
      : alive_(std::move(alive)), on_drop_(std::move(on_drop)) {}
  ~RecordedIcon() override {
    *alive_ = false;
    if (on_drop_) on_drop_();
  }

 private:
  std::shared_ptr<bool> alive_;
  std::function<void()> on_drop_;
};

}  // namespace

TrayIconStart RecordingTray::create(TrayIconOptions options, TrayEventSink sink) {
  created.push_back(std::move(options));
  sink_ = std::move(sink);
  TrayIconStart start;
  if (outcome != Outcome::NoIcon) {
    alive_ = std::make_shared<bool>(true);
    start.icon = std::make_unique<RecordedIcon>(alive_, on_drop);
  }
  if (outcome != Outcome::Shown) start.error = IoError{ErrorKind::Other, error_text};
  return start;
}

void RecordingTray::emit(TrayEvent event) {
  if (sink_) sink_(std::move(event));
}

}  // namespace lf
