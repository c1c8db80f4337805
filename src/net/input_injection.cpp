#include "net/input_injection.h"

namespace lf {

// Placeholder until the input simulator exists: input is consumed silently.
class InputState {};

void InputStateDeleter::operator()(InputState* state) const {
  delete state;
}

void inject_input(InputSlot& slot, uint8_t, std::span<const uint8_t>) {
  if (!slot) slot.reset(new InputState);
}

void release_held_input(InputState&) {}

}  // namespace lf
