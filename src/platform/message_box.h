#pragma once
// A modal warning box with the caption "Lanternfig".

#include <string>

namespace lf::platform {

// Shows the box and returns once the user closed it. Without a display nothing is shown.
void show_message_box(const std::string& text);

}  // namespace lf::platform
