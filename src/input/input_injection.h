#pragma once
// Mouse, keyboard and text input from a phone, carried out through SendInput records.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace lf {

// What one connection holds pressed; made on the first input message.
class InputState;
struct InputStateDeleter {
  void operator()(InputState* state) const;
};
using InputSlot = std::unique_ptr<InputState, InputStateDeleter>;

// One of MouseMove, MouseButton, Scroll, Key, Text or PointerAbsolute. The session has
// checked the minimum payload length and, for Text, that the payload is UTF-8.
// Creates the slot's InputState when empty. Injection failures are silent. `stop` is asked
// between the characters of a Text: once it is true the rest goes untyped.
void inject_input(InputSlot& slot, uint8_t kind, std::span<const uint8_t> payload,
                  const std::function<bool()>& stop = {});

// Presses (down) or releases one mouse button; buttons above 2 are ignored.
void inject_mouse_button(InputState& state, uint8_t button, bool down);

// Lets go of every key and button the phone left held.
void release_held_input(InputState& state);

}  // namespace lf
