#pragma once
// Writing to a vanished peer must fail that write, not end the process.

namespace lf::platform {

// Catches SIGPIPE with an empty handler (once per process). Unlike ignoring it, a caught
// signal goes back to its default in programs the server starts, so they behave as usual.
void fail_writes_on_broken_pipe();

}  // namespace lf::platform
