/*
 * Reads the UI language from the machine-wide file's first line or from the POSIX locale
 * variables.
 */
#include "platform/language.h"

#include <cctype>
#include <fstream>

#include "base/utf8.h"
#include "platform/text.h"

namespace lf::platform {

namespace {
constexpr size_t kMaxSettingUnits = 16;  // the setting holds at most 15 characters and a NUL
}

std::filesystem::path language_file_path() {
  if (auto p = env_text("LANTERNFIG_LANGUAGE_FILE"); p && !p->empty()) return *p;
  return "/etc/lanternfig/language";
}

std::optional<std::string> machine_language() {
  std::ifstream in(language_file_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  // Only an empty file gives none here; a last line without a newline is still read.
  if (!std::getline(in, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::string text = utf8_lossy_text(line);
  // The limit counts UTF-16 units: 15 fit, and 16 leave no room for the NUL.
  if (utf16_length(text) >= kMaxSettingUnits) return std::nullopt;
  return text;
}

std::string locale_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env_text(name);
    if (!v || v->empty()) continue;
    std::string lang;
    for (char c : *v) {
      // The first non-empty variable decides even when this cut leaves nothing, as for "_x";
      // "pt-BR" gives "pt".
      if (c == '_' || c == '.' || c == '@' || c == '-') break;
      lang.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return lang;
  }
  return {};
}

}  // namespace lf::platform
