#pragma once
// Test double of the notification-area facility: records what it is asked to show, reports the outcome
// the test chose, and lets the test play the panel by emitting events.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray_icon.h"

namespace lf {

class RecordingTray final : public TrayFacility {
 public:
  enum class Outcome {
    Shown,       // the icon is in a panel
    NotInPanel,  // an icon object that no panel has taken yet
    NoIcon,      // nothing could be made
  };

  TrayIconStart create(TrayIconOptions options, TrayEventSink sink) override;

  // Hands an event to the sink of the last create, as the facility's own thread would.
  void emit(TrayEvent event);
  // Whether the object of the last create still exists.
  bool icon_alive() const { return alive_ && *alive_; }

  Outcome outcome = Outcome::Shown;
  std::string error_text = "no panel";
  std::function<void()> on_drop;  // runs when an icon object is dropped
  std::vector<TrayIconOptions> created;

 private:
  TrayEventSink sink_;
  std::shared_ptr<bool> alive_;
};

}  // namespace lf
