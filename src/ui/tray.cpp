#include "ui/tray.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "store/log.h"
#include "ui/app.h"
#include "ui/app_icon.h"

namespace lf::ui {

namespace {

// Events on their way from the facility's thread to the GUI thread.
class TrayInbox {
 public:
  void push(TrayEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::deque<TrayEvent> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::deque<TrayEvent> events_;
};

TrayInbox& inbox() {
  static TrayInbox box;
  return box;
}

// The GUI thread's tray state.
thread_local std::unique_ptr<TrayIcon> tray_icon_slot;
thread_local std::function<void(const TrayMenuEvent&)> menu_handler;
thread_local std::function<void(const TrayIconEvent&)> icon_handler;

void report_no_icon(const IoError& error) {
  const std::string line = "sin icono en la bandeja: " + error.text + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

void set_up_tray(Toolkit& toolkit, std::optional<SDL_Window*> window_handle) {
  TrayIconOptions options;
  options.app_id = "lanternfig";
  options.tooltip = "Lanternfig";
  options.menu = {{kTrayShowId, pick_text("Mostrar Lanternfig", "Show Lanternfig")},
                  {kTrayQuitId, pick_text("Salir", "Quit")}};
  auto image = make_tray_image(render_app_icon(32), 32, 32);
  if (!image) {
    // The image always has the right size: only a broken system gets here.
    const std::string line = "icon: " + image.error().text + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stdout);
    std::_Exit(1);
  }
  options.icon = std::move(*image);

  TrayIconStart start;
  if (TrayFacility* facility = toolkit.tray()) {
    auto wake = toolkit.tray_waker();
    start = facility->create(std::move(options), [wake](TrayEvent event) {
      inbox().push(std::move(event));
      if (wake) wake();
    });
  } else {
    start.error = IoError{ErrorKind::NotFound, "no notification area on this system"};
  }
  // An icon that no panel has taken yet is kept: it shows itself once a panel appears.
  if (start.icon) tray_icon_slot = std::move(start.icon);
  if (start.error) report_no_icon(*start.error);

  Toolkit* kit = &toolkit;  // the toolkit outlives the event loop that runs the handlers
  menu_handler = [show = std::string(kTrayShowId), quit = std::string(kTrayQuitId), kit,
                  window_handle](const TrayMenuEvent& event) {
    on_tray_menu_event(event, show, quit, *kit, window_handle);
  };
  icon_handler = [kit, window_handle](const TrayIconEvent& event) {
    on_tray_icon_event(event, *kit, window_handle);
  };
}

void on_tray_icon_event(const TrayIconEvent& event, Toolkit& toolkit,
                        std::optional<SDL_Window*> window_handle) {
  if (event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left &&
      event.state == TrayButtonState::Released)
    show_main_window(toolkit, window_handle);
}

void on_tray_menu_event(const TrayMenuEvent& event, const std::string& show_id, const std::string& quit_id,
                        Toolkit& toolkit, std::optional<SDL_Window*> window_handle) {
  if (event.id == show_id) {
    show_main_window(toolkit, window_handle);
  } else if (event.id == quit_id) {
    take_tray_icon().reset();  // out of the panel first, so no stale icon is left behind
    // Nothing is saved or stopped: every change was saved when made, and threads end with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
}

void show_main_window(Toolkit& toolkit, std::optional<SDL_Window*> window_handle) {
  if (window_handle && *window_handle) {
    SDL_ShowWindow(*window_handle);
    SDL_RestoreWindow(*window_handle);
    SDL_RaiseWindow(*window_handle);
    toolkit.request_repaint();
  } else {
    toolkit.set_visible(true);  // visible and focused
  }
}

std::unique_ptr<TrayIcon> take_tray_icon() {
  return std::exchange(tray_icon_slot, nullptr);
}

void dispatch_tray_events() {
  for (TrayEvent& event : inbox().take_all()) {
    if (const auto* icon = std::get_if<TrayIconEvent>(&event)) {
      if (icon_handler) icon_handler(*icon);
    } else if (const auto* menu = std::get_if<TrayMenuEvent>(&event)) {
      if (menu_handler) menu_handler(*menu);
    } else {
      report_no_icon(std::get<TrayIconNotShown>(event).error);
    }
  }
}

}  // namespace lf::ui
