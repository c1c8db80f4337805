#pragma once
// A network namespace of the test's own, with only loopback up.

namespace lf::test {

// Moves the calling process (and every process it starts later) into a new network namespace
// and brings its loopback up, so fixed ports (the discovery port 47801, say) never collide with
// other tests or reach the real network. Needs root; false when the namespace cannot be made.
// Call it before starting threads or servers.
bool enter_private_network();

}  // namespace lf::test
