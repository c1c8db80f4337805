#pragma once
// What bounds the resources of connections: their threads' stacks, the accept loop's pause
// when descriptors run out, and handing freed memory back after sessions end.

#include <cstddef>
#include <functional>

namespace lf {

// A connection's thread needs far less than the default 2 MiB: the deepest path (a stream,
// the file service or a screenshot, with TLS) stays well inside this. The sanitizers'
// bigger frames get the default.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kConnectionStackBytes = 2 * 1024 * 1024;
#else
inline constexpr size_t kConnectionStackBytes = 256 * 1024;
#endif

// Runs `fn` on a new detached thread with a stack of `stack_bytes`; false when the system
// refuses the thread.
bool start_detached_thread(std::function<void()> fn, size_t stack_bytes);

// After a failed accept: waits a moment when descriptors or buffers ran out, so the loop
// does not spin while nothing can be accepted; other failures return at once.
void pause_after_failed_accept(int err);

// Returns memory freed by ended sessions to the system, at most once a second unless
// `now` is asked for (the last stranger has gone).
void trim_freed_memory(bool now);

}  // namespace lf
