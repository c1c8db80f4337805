#pragma once
// Where the UI language comes from when LANTERNFIG_LANG is not set.

#include <filesystem>
#include <optional>
#include <string>

namespace lf::platform {

// The machine-wide language setting: /etc/lanternfig/language. Tests point
// LANTERNFIG_LANGUAGE_FILE elsewhere.
std::filesystem::path language_file_path();

// The first line of the language file, decoded leniently. None when the file is missing or
// unreadable, or when the value holds 16 UTF-16 units or more (it would not fit the setting).
std::optional<std::string> machine_language();

// The primary language of the POSIX locale (first non-empty of LC_ALL, LC_MESSAGES, LANG),
// lower-cased: "es" for "es_MX.UTF-8". Empty when none is set.
std::string locale_language();

}  // namespace lf::platform
