#pragma once
// File-system calls the file service needs beyond the standard library.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lf::platform {

// The canonical absolute form of `path` (every link, "." and ".." resolved), or none when the
// path does not exist or cannot be resolved. Relative paths are taken from the current folder.
std::optional<std::filesystem::path> canonical_path(std::string_view path);

// Opens `relative` (plain names separated by "/"; empty means `root` itself) beneath the folder
// descriptor `root` with `flags`, following no symbolic link on the way and refusing "." and
// "..": whatever is swapped into the path meanwhile, the result lies beneath `root`. Gives the
// descriptor or -errno.
int open_beneath(int root, std::string_view relative, int flags);
// The same by opening one component at a time without following links (kernels without openat2).
int open_beneath_by_walk(int root, std::string_view relative, int flags);

// Where the kernel sees the object of `fd` now, or none.
std::optional<std::filesystem::path> descriptor_path(int fd);

// Renames `from` to `to` (each relative to its folder descriptor, or AT_FDCWD) and fails with
// EEXIST instead of replacing whatever is at `to`. Gives 0 or the errno value.
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

}  // namespace lf::platform
