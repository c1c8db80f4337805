#pragma once
// A display connection that breaks while the window runs ends the program like any toolkit
// failure: the error line on standard error and exit code 1.

namespace lf::ui {

// Call once the toolkit has opened its X11 connection; does nothing on other video drivers.
void end_on_lost_display(const char* video_driver);

}  // namespace lf::ui
