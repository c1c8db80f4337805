#pragma once
// Ends one connection from another thread: shuts its socket down, which wakes a read or write
// blocked on it, and makes its close a reset. The socket is touched only while attached; its
// owner detaches it before the descriptor closes, so a number the system has handed out again
// is never shut down.

#include <atomic>
#include <mutex>

#include "base/result.h"

namespace lf {

class SocketHangup {
 public:
  explicit SocketHangup(int fd) : fd_(fd) {}
  SocketHangup(const SocketHangup&) = delete;
  SocketHangup& operator=(const SocketHangup&) = delete;

  // Any thread, any time, also after the connection closed.
  void end();
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  // The owner, before it closes the descriptor; end() does nothing to the socket afterwards.
  void detach();

  // What a read, write or flush of an ended connection fails with.
  static IoError ended_error();

 private:
  std::mutex lock_;
  int fd_;  // -1 once detached
  std::atomic<bool> ended_{false};
};

}  // namespace lf
