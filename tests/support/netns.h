#pragma once
// A private network namespace for tests that need the fixed ports.

#include <functional>
#include <string>

namespace lf::test {

// Moves the calling thread (and the threads and processes it starts afterwards) into a new
// network namespace with loopback up. Returns an empty text on success, else why it failed.
std::string enter_private_netns();

// Runs `body` on a thread of its own inside a new network namespace with loopback up, and
// waits for it. Returns an empty text when it ran, else why the namespace could not be made.
std::string in_private_netns(const std::function<void()>& body);

}  // namespace lf::test
