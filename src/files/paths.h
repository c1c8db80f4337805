#pragma once
// The allowed roots, path containment, request strings and the names a phone may give.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/wire.h"

namespace lf {

using RootList = std::vector<std::filesystem::path>;

// The home folder first (when found); with files_whole_disk also "/", which holds every drive.
RootList allowed_roots(bool allow_files, bool files_whole_disk);

// A request path resolved inside a root and held open. The canonical path only picks the root
// and the names; the descriptors are opened beneath the root without following links, so what
// was checked is what is used even while links are swapped.
struct ResolvedPath {
  std::filesystem::path path;  // canonical; for display and root comparisons
  UniqueFd parent;             // O_PATH folder holding it; none for a root itself
  std::string name;            // its name in `parent`; empty for a root itself
  UniqueFd self;               // O_PATH descriptor of the file or folder, never a link
};

// `path` resolved inside one of `roots` (the first that holds it), else none.
std::optional<ResolvedPath> open_in_roots(std::string_view path, const RootList& roots);
// The canonical form of `path` when it lies inside one of `roots`, else none.
std::optional<std::filesystem::path> resolve_in_roots(std::string_view path, const RootList& roots);

// True when the object of `resolved` still lies at its path and that path, looked up by name,
// still leads to it: the check made right before the path is handed to the desktop by name.
bool still_at_path(const ResolvedPath& resolved);

// Component equality and containment (a path contains itself).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// True when the resolved path is one of the roots (each root canonicalised first).
bool is_allowed_root(const std::filesystem::path& resolved, const RootList& roots);

// A u16 byte length and that many bytes of UTF-8; none when short or not UTF-8.
std::optional<std::string> read_prefixed_string(WireReader& reader);

// `name` without white space (in the Unicode sense) at either end.
std::string_view trim_name(std::string_view name);
// Applies to the trimmed name, which callers then use.
bool valid_file_name(std::string_view name);

std::string display_path(const std::filesystem::path& path);
std::string display_file_name(const std::filesystem::path& path);

// Fills each "{}" of `pattern` with the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace lf
