#pragma once
// The program's one log, and the UI-language flag that picks each text's form.

#include <string>
#include <string_view>

#include "store/shared_state.h"

namespace lf {

inline constexpr size_t kLogCapacity = 50;

// Prints the line, keeps it among the newest 50, then asks the window to repaint.
// Never call it while holding the state or sessions lock.
// Control characters and bytes that are not UTF-8 are written escaped (printable_text), so
// text from a phone inside a line can neither add lines nor drive the terminal.
void log_line(SharedState& shared, std::string line);

// log_line for a line written on behalf of a connection that is not yet paired or
// authenticated, within the stranger_log budget; refused lines are counted and the count is
// logged before the next line that fits.
void log_stranger_line(SharedState& shared, std::string line);

// The line telling why a configuration save failed; nothing when it succeeded. The change
// stays in memory. Same lock rule as log_line.
void log_save_failure(SharedState& shared, const Result<void>& saved);

// True for Spanish; computed once, on first use, by detect_language.
bool spanish_ui();
bool detect_language();

// The Spanish or the English form, as spanish_ui picks.
inline std::string pick_text(std::string_view es, std::string_view en) {
  return std::string(spanish_ui() ? es : en);
}

}  // namespace lf
