#pragma once
// The window's texts that are computed rather than fixed, in the UI language.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_ip.h"

namespace lf {

// "just now", "5 min ago", "2 days ago" (or the Spanish forms) for an age in seconds.
std::string relative_time_text(uint64_t seconds);

// "Expires in 4:59": whole seconds of the time left, minutes unpadded, seconds two digits.
std::string countdown_text(std::chrono::nanoseconds time_left);

// The PIN as two groups of three: "123 456".
std::string pin_groups_text(const std::string& pin);

// The joined address list of the status line: usable IPv4 addresses, the preferred one first,
// neighbouring duplicates dropped, joined with " / ".
std::string status_addresses(const std::vector<AdapterAddress>& adapters, const std::string& preferred);

// "Ready on {addresses} · port {port}".
std::string status_line_text(const std::string& addresses, uint16_t port);

}  // namespace lf
