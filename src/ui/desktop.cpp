#include "ui/desktop.h"

namespace lf {

// Placeholder until the toolkit is brought up.
Result<void> run_desktop(SharedStatePtr, bool, std::vector<uint8_t>) {
  return fail(ErrorKind::Other, "no window toolkit");
}

}  // namespace lf
