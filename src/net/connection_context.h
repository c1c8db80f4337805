#pragma once
// What one phone connection holds, released when the connection ends.

#include "input/gamepad.h"
#include "input/input_injection.h"

namespace lf {

struct ConnectionContext {
  ConnectionContext() = default;
  ConnectionContext(const ConnectionContext&) = delete;
  ConnectionContext& operator=(const ConnectionContext&) = delete;
  ~ConnectionContext() { release(); }

  // Lets go of everything held; a second call does nothing.
  void release();

  // Keys and buttons pressed from the phone; made on the first input message.
  InputSlot input;
  // The virtual pad plugged in for this phone, if any; unplugged on release.
  PadSlot pad;
};

}  // namespace lf
