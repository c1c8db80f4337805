/*
 * Lower-cases UTF-8 text, with a byte loop for pure ASCII and GLib's Unicode mapping for anything
 * else.
 */
#include "platform/unicode_case.h"

#include <glib.h>

namespace lf::platform {

std::string unicode_lower(std::string_view utf8) {
  // Plain ASCII needs no tables; most file names are.
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out(utf8);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // The length is passed because the view need not end in a NUL; when GLib returns null, the
  // unchanged copy is returned.
  gchar* lower = g_utf8_strdown(out.data(), static_cast<gssize>(out.size()));
  if (lower == nullptr) return out;
  out.assign(lower);
  g_free(lower);
  return out;
}

}  // namespace lf::platform
