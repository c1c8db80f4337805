#pragma once
// Whole-file reads and crash-safe replacement of the program's own files.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lf::platform {

Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a temporary file (mode 0600) beside `path`, flushes it to disk and renames it over
// `path`, so a crash leaves either the old or the new file, never a cut-off one. An existing
// file that may not be written is refused, as an in-place rewrite would be.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that replace_file left in `dir` for any of `names` when a process
// ended during a save ("<name>.tmp-" and six letters or digits); one that a running save still
// holds is kept. Gives how many were removed.
size_t remove_stale_temporaries(const std::filesystem::path& dir,
                                std::initializer_list<std::string_view> names);

// Creates the folder and its missing parents; folders made here get mode 0700.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace lf::platform
