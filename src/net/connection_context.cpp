/*
 * Releases held input and the pad; resetting input makes a repeated call skip release_held_input.
 */
#include "net/connection_context.h"

#include "input/input_state.h"

namespace lf {

void ConnectionContext::release() {
  if (input) release_held_input(*input);
  input.reset();
  pad.release();
}

}  // namespace lf
