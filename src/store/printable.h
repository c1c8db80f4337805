#pragma once
// Text from a phone, made safe to print on a terminal or draw in the window.

#include <string>
#include <string_view>

namespace lf {

// `text` with every control character (C0, DEL and C1) and every byte that is not part of
// valid UTF-8 written as \xNN (upper-case hex of the character or byte); all else as given.
// A phone's name "A\nB" reads A\x0AB, so it can neither start a line nor drive the terminal.
std::string printable_text(std::string_view text);

}  // namespace lf
