#include "ui/app_icon.h"

namespace lf {

std::vector<uint8_t> render_app_icon(uint32_t) { return {}; }

}  // namespace lf
