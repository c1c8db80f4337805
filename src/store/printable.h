#pragma once
// Text from a phone, made safe to print on a terminal or draw in the window.

#include <string>
#include <string_view>

namespace lf {

// `text` with every control character (C0, DEL and C1) and every byte that is not part of
// valid UTF-8 written as \xNN (upper-case hex of the character or byte); the line and
// paragraph separators, the bidirectional controls and the invisible format characters
// (U+061C, U+180E, U+200B-U+200F, U+2028-U+202E, U+2060-U+206F, U+FEFF) as \u{XXXX}; the
// backslash as \\, so no escape can be forged; all else as given. A phone's name "A\nB"
// reads A\x0AB and the name "A\x0AB" reads A\\x0AB.
std::string printable_text(std::string_view text);

}  // namespace lf
