#include "store/log.h"

#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"
#include "platform/language.h"
#include "platform/text.h"
#include "store/printable.h"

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
  line = printable_text(line);
  // One write per line so lines from different threads never interleave.
  // A closed terminal leaves the line in the window's log only.
  (void)write_all(STDOUT_FILENO, line + "\n");

  {
    std::lock_guard lock(shared.log_lock);
    shared.log_lines.push_back(std::move(line));
    while (shared.log_lines.size() > kLogCapacity) shared.log_lines.pop_front();
  }
  shared.repaint_notifier.notify();
}

void log_stranger_line(SharedState& shared, std::string line) {
  uint64_t unshown = 0;
  if (!shared.stranger_log.take(unshown)) return;
  if (unshown > 0) {
    const std::string n = std::to_string(unshown);
    log_line(shared, pick_text("… otras " + n + " líneas de conexiones sin emparejar no se mostraron",
                               "… " + n + " more lines from unpaired connections were not shown"));
  }
  log_line(shared, std::move(line));
}

void log_save_failure(SharedState& shared, const Result<void>& saved) {
  if (saved) return;
  log_line(shared, pick_text("No se pudieron guardar los ajustes: " + saved.error().text,
                             "Could not save the settings: " + saved.error().text));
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
