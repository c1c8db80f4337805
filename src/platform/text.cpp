/*
 * Reads an environment variable and gives it back only when it is set and holds valid UTF-8.
 */
#include "platform/text.h"

#include <cstdlib>

#include "base/utf8.h"

namespace lf::platform {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace lf::platform
