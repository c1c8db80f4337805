#pragma once
// Whole-file reads and crash-safe replacement of the program's own files.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lf::platform {

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a temporary file (mode 0600) beside `path`, flushes it to disk and renames it over
// `path`, so a crash leaves either the old or the new file, never a cut-off one. An existing
// file that may not be written is refused, as an in-place rewrite would be.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents; folders made here get mode 0700.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace lf::platform
