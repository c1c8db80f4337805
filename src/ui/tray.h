#pragma once
// The notification-area icon and its menu: how the user brings a hidden window back and how the
// program ends. Everything here runs on the GUI thread, between frames.

#include <memory>
#include <optional>
#include <string>

#include "platform/tray_icon.h"

struct SDL_Window;

namespace lf::ui {

class Toolkit;

// The identifiers the menu's items are created with.
inline constexpr const char* kTrayShowId = "show";
inline constexpr const char* kTrayQuitId = "quit";

// Shows the icon with its Show and Quit menu in the UI language and registers both handlers, also
// when the icon cannot be shown (that is reported on standard error and the window runs on).
void set_up_tray(Toolkit& toolkit, std::optional<SDL_Window*> window_handle);

// Only a left click, once released, shows the window.
void on_tray_icon_event(const TrayIconEvent& event, Toolkit& toolkit,
                        std::optional<SDL_Window*> window_handle);

// Show shows the window; Quit takes the icon out of the panel and ends the process with code 0.
void on_tray_menu_event(const TrayMenuEvent& event, const std::string& show_id, const std::string& quit_id,
                        Toolkit& toolkit, std::optional<SDL_Window*> window_handle);

// Shows the window, un-minimises it, raises it and repaints it.
void show_main_window(Toolkit& toolkit, std::optional<SDL_Window*> window_handle);

// Takes the icon object out of this thread's slot, leaving it empty.
std::unique_ptr<TrayIcon> take_tray_icon();

// Runs the registered handlers for every event the facility handed over since the last call.
void dispatch_tray_events();

}  // namespace lf::ui
