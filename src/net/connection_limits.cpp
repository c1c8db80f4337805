/*
 * Bounds connection resources: detached threads with small stacks, a back-off after failed
 * accepts, and rate-limited malloc_trim.
 */
#include "net/connection_limits.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace lf {

bool start_detached_thread(std::function<void()> fn, size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack_bytes);
  // The function moves to the heap so it outlives this call; the new thread deletes it after
  // running it.
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
        (*body)();
        return nullptr;
      },
      owned.get());
  pthread_attr_destroy(&attr);
  // When creation fails, owned still holds the function and frees it on return.
  if (rc != 0) return false;
  owned.release();  // the thread owns it now
  return true;
}

void pause_after_failed_accept(int err) {
  switch (err) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: std::this_thread::sleep_for(std::chrono::milliseconds(100)); break;
    default: break;  // the peer gave up (ECONNABORTED), a signal: accept again at once
  }
}

void trim_freed_memory(bool now) {
  static std::atomic<int64_t> last_ms{0};
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  int64_t last = last_ms.load();
  // With last at 5000 ms and the clock at 5400 ms, 400 < 1000 and nothing is trimmed.
  if (!now && ms - last < 1000) return;
  // Of callers racing past the check, only the one whose exchange succeeds trims, unless now
  // forces it.
  if (!last_ms.compare_exchange_strong(last, ms) && !now) return;
  malloc_trim(0);
}

}  // namespace lf
