#pragma once
// What one connection holds pressed, with the simulator that pressed it.

#include <array>
#include <cstdint>
#include <vector>

#include "input/input_injection.h"
#include "input/input_simulator.h"

namespace lf {

class InputState {
 public:
  explicit InputState(InputSystem& system) : simulator(system) {}

  InputSimulator simulator;
  // KeyCode values pressed and not yet released; no duplicates, order of first press.
  std::vector<uint16_t> held_keys;
  // Indexed by MouseButtonCode.
  std::array<bool, 3> held_buttons{};
  // Partial wheel turns of this connection's scrolls.
  WheelCarry wheel;
};

inline InputSlot make_input_state(InputSystem& system) {
  return InputSlot(new InputState(system));
}

}  // namespace lf
