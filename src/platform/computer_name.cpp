/*
 * Picks a name for the PC from the environment, the kernel host name or a fixed fallback.
 */
#include "platform/computer_name.h"

#include <unistd.h>

#include "base/utf8.h"
#include "platform/text.h"

namespace lf::platform {

std::string default_device_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  char host[256] = {};
  // Passing one byte less than the buffer keeps a final NUL even when the name is cut.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && valid_utf8(host)) return host;
  if (auto v = env_text("HOSTNAME")) return *v;
  return "PC";
}

}  // namespace lf::platform
