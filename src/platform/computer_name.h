#pragma once
// The PC's name for a new configuration.

#include <string>

namespace lf::platform {

// COMPUTERNAME when set (an empty value counts), else the kernel host name, then HOSTNAME,
// then "PC". Values that are not valid UTF-8 are passed over.
std::string default_device_name();

}  // namespace lf::platform
