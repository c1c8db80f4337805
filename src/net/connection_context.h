#pragma once
// What one phone connection holds, released when the connection ends.

#include <functional>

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
  // Ends the connection from another thread; handed to the list of connected phones. Empty
  // where there is no socket.
  std::function<void()> end_connection;
  // Whether end_connection has been used; asked between the characters of a long text.
  // Empty where there is no socket.
  std::function<bool()> connection_ended;
};

}  // namespace lf
