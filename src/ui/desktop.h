#pragma once
// Window mode: the GUI toolkit's window and event loop on the main thread.

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "store/shared_state.h"

namespace lf {

// Brings up the toolkit (title "Lanternfig", 440 x 720, minimum 360 x 480, the given 64 x 64 RGBA
// icon), runs the event loop until it ends, and returns. A toolkit failure is an error of kind
// Other with the toolkit's text.
Result<void> run_desktop(SharedStatePtr shared, bool start_hidden, std::vector<uint8_t> icon_rgba);

}  // namespace lf
