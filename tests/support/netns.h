#pragma once
// A private network namespace for tests that need the fixed ports.

#include <string>

namespace lf::test {

// Moves the calling thread (and the threads and processes it starts afterwards) into a new
// network namespace with loopback up. Returns an empty text on success, else why it failed.
std::string enter_private_netns();

}  // namespace lf::test
