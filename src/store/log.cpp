#include "store/log.h"

#include <unistd.h>

#include <cerrno>

#include "platform/language.h"
#include "platform/text.h"

namespace lf {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool starts_with_es(const std::string& s) {
  return ascii_lower(s).starts_with("es");
}

}  // namespace

void log_line(SharedState& shared, std::string line) {
  // One write per line so lines from different threads never interleave.
  std::string out = line + "\n";
  ssize_t n;
  do {
    n = ::write(STDOUT_FILENO, out.data(), out.size());
  } while (n < 0 && errno == EINTR);

  {
    std::lock_guard lock(shared.log_lock);
    shared.log_lines.push_back(std::move(line));
    while (shared.log_lines.size() > kLogCapacity) shared.log_lines.pop_front();
  }
  shared.repaint_notifier.notify();
}

bool detect_language() {
  if (auto v = platform::env_text("LANTERNFIG_LANG")) return starts_with_es(*v);
  if (auto v = platform::machine_language(); v && !v->empty()) return starts_with_es(*v);
  return platform::locale_language() == "es";
}

bool spanish_ui() {
  static const bool spanish = detect_language();
  return spanish;
}

}  // namespace lf
