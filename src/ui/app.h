#pragma once
// The window's application object and the per-frame update that the event loop drives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.h"
#include "store/shared_state.h"
#include "ui/qr_image.h"
#include "ui/style.h"

struct SDL_Window;

namespace lf::ui {

// A GUI texture; dropping it frees it.
class Texture {
 public:
  virtual ~Texture() = default;
  virtual void* id() const = 0;  // what Dear ImGui draws
};

// What the toolkit offers the window's code each frame; the event loop implements it.
class Toolkit {
 public:
  virtual ~Toolkit() = default;
  virtual uint64_t frames_completed() const = 0;
  virtual bool close_requested() const = 0;
  virtual void cancel_close() = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void request_repaint() = 0;
  virtual void request_repaint_after(std::chrono::nanoseconds delay) = 0;
  // Uploads with nearest filtering, clamped edges and no mipmaps.
  virtual std::unique_ptr<Texture> upload_texture(const char* name, const QrImage& image) = 0;
  // Safe from any thread: wakes the event loop for a new frame.
  virtual std::function<void()> repaint_notifier() = 0;
  virtual const Fonts& fonts() const = 0;
  // The notification-area facility; none where the toolkit has no tray.
  virtual TrayFacility* tray() { return nullptr; }
  // Safe from any thread: has the event loop call dispatch_tray_events soon.
  virtual std::function<void()> tray_waker() { return repaint_notifier(); }
};

struct PendingForget {
  std::string device_id;
  std::string name;
};

struct DesktopApp {
  std::unique_ptr<Texture> qr_texture;
  std::string qr_url;
  std::optional<PendingForget> pending_forget;
  SharedStatePtr shared;
  std::optional<SDL_Window*> window_handle;
  bool start_hidden = false;
};

// What one frame copies out of the shared state.
struct FrameSnapshot {
  std::string device_name;
  std::string pin;
  std::chrono::nanoseconds pin_time_left{0};
  std::vector<PairedDevice> paired_devices;
  bool allow_power = true;
  bool allow_screen = true;
  bool allow_files = true;
  bool files_whole_disk = false;
  std::vector<ActiveSession> active_sessions;
  std::vector<std::string> log_lines;
};

// The time a PIN made at `created` has left at `now`, never below zero.
std::chrono::nanoseconds pin_time_left(MonoInstant created, MonoInstant now);

// Copies the shared state under the state, sessions and log locks, one after another.
FrameSnapshot take_snapshot(SharedState& shared);

// Sets the style, installs the repaint notifier, sets up the tray and returns the app.
DesktopApp create_app(SharedStatePtr shared, bool start_hidden, Toolkit& toolkit,
                      std::optional<SDL_Window*> window_handle);

// One frame: window behaviour, the snapshot, the page and the Forget confirmation.
void update(DesktopApp& app, Toolkit& toolkit);

// The QR texture of the current pairing URL, encoded again only when the URL changed.
Texture* pairing_qr_texture(DesktopApp& app, Toolkit& toolkit);

// The page inside the central panel's scroll area.
void main_layout(const FrameSnapshot& snap, DesktopApp& app, Toolkit& toolkit);

void paired_phones_section(const std::vector<PairedDevice>& paired,
                           const std::vector<ActiveSession>& sessions,
                           std::optional<PendingForget>& pending_forget, const Fonts& fonts);
void forget_dialog(const std::string& name, SharedState& shared, const std::string& device_id, bool& close);
void permissions_section(bool allow_power, bool allow_screen, bool allow_files, bool files_whole_disk,
                         SharedState& shared);

// Sets one permission flag in the live configuration and saves (failure ignored).
void store_permission(SharedState& shared, bool Config::*flag, bool value);

// Removes every entry of `device_id`, saves (failure ignored), ends the phone's open connections
// and logs; used by the confirmation.
void forget_phone(SharedState& shared, const std::string& device_id, const std::string& name);

}  // namespace lf::ui
