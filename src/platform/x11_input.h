#pragma once
// The X11 backend of the input facilities (XTest, XRandR).

#include <memory>
#include <string>

#include "platform/send_input.h"

namespace lf {

// A backend for the named display ("" = the DISPLAY variable), connected on first use and
// again after the display went away. Without a display every call fails quietly: SendInput
// takes no record, metrics are 0, there is no cursor and no key.
std::unique_ptr<InputSystem> open_x11_input(std::string display_name);

}  // namespace lf
