/*
 * Confines file-service paths to the allowed roots and checks the names a phone gives.
 * open_in_roots canonicalises a request path, picks a root that contains it, and reopens it name
 * by name beneath that root's descriptor through platform::open_beneath, keeping the parent and
 * object descriptors. still_at_path later checks that the path still names the held object. The
 * rest reads length-prefixed UTF-8 strings, trims and validates new file names, makes paths
 * displayable and fills '{}' patterns.
 */
#include "files/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform/file_system.h"
#include "platform/folders.h"

namespace lf {

namespace fs = std::filesystem;

RootList allowed_roots(bool allow_files, bool files_whole_disk) {
  RootList roots;
  if (!allow_files) return roots;
  if (auto home = platform::home_folder()) roots.push_back(*home);
  // One file-system root holds every mounted drive.
  struct stat st {};
  // '/' is added only when it can be stat'ed.
  if (files_whole_disk && ::stat("/", &st) == 0) roots.emplace_back("/");
  return roots;
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Compares component by component rather than as strings.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool path_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  // Every component of root must match in order. For example, /home/ann/x is inside /home/ann, but
  // /home/anna is not, because 'anna' and 'ann' differ as components.
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

namespace {

// `path` opened beneath `root` (`path` inside it, both canonical).
std::optional<ResolvedPath> open_beneath_root(const fs::path& path, const fs::path& root) {
  UniqueFd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::nullopt;
  ResolvedPath out;
  out.path = path;
  std::vector<std::string> names;
  auto p = path.begin();
  // Skips the root's components; the caller has already checked with path_inside that they match.
  for (auto r = root.begin(); r != root.end(); ++r) ++p;
  for (; p != path.end(); ++p) {
    if (!p->empty()) names.push_back(p->native());
  }
  // The path is the root itself: there is no parent, the name is empty, and self is the root's
  // descriptor.
  if (names.empty()) {
    out.self = std::move(root_fd);
    return out;
  }
  out.name = names.back();
  names.pop_back();
  std::string folder;
  // The parent folders are joined relative to the root. For example, root /home/ann and path
  // /home/ann/docs/a.txt give folder 'docs' and name 'a.txt'.
  for (const auto& n : names) folder += (folder.empty() ? "" : "/") + n;
  const int parent = platform::open_beneath(root_fd.get(), folder, O_PATH | O_DIRECTORY);
  if (parent < 0) return std::nullopt;
  out.parent.reset(parent);
  // The object is opened by its last name beneath the held parent, so self lies in parent under
  // name.
  const int self = platform::open_beneath(out.parent.get(), out.name, O_PATH);
  if (self < 0) return std::nullopt;
  out.self.reset(self);
  return out;
}

}  // namespace

std::optional<ResolvedPath> open_in_roots(std::string_view path, const RootList& roots) {
  if (path.empty()) return std::nullopt;
  // Only a candidate: names are checked again, one by one, beneath the root's descriptor.
  auto resolved = platform::canonical_path(path);
  if (!resolved) return std::nullopt;
  for (const auto& root : roots) {
    auto canonical_root = platform::canonical_path(root.native());
    // Roots are canonicalised on every call, and a root that cannot be canonicalised is skipped.
    if (!canonical_root || !path_inside(*resolved, *canonical_root)) continue;
    // If opening beneath one containing root fails, later roots are still tried.
    if (auto opened = open_beneath_root(*resolved, *canonical_root)) return opened;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_in_roots(std::string_view path, const RootList& roots) {
  auto opened = open_in_roots(path, roots);
  if (!opened) return std::nullopt;
  return std::move(opened->path);
}

bool still_at_path(const ResolvedPath& resolved) {
  struct stat held {
  }, named{};
  // Three checks: the held object and the named path share device and inode, and descriptor_path
  // of the held object equals the canonical path.
  if (::fstat(resolved.self.get(), &held) != 0) return false;
  // lstat is used, so a link placed at the path counts as a different object.
  if (::lstat(resolved.path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  const auto where = platform::descriptor_path(resolved.self.get());
  return where && same_path(*where, resolved.path);
}

bool is_allowed_root(const fs::path& resolved, const RootList& roots) {
  for (const auto& root : roots) {
    auto canonical_root = platform::canonical_path(root.native());
    if (canonical_root && same_path(*canonical_root, resolved)) return true;
  }
  return false;
}

std::optional<std::string> read_prefixed_string(WireReader& reader) {
  auto length = reader.u16();
  // A payload too short for the length or the bytes, or bytes that are not valid UTF-8, give none;
  // callers answer that with FileFailed.
  if (!length) return std::nullopt;
  auto bytes = reader.bytes(*length);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

namespace {

bool is_white_space(uint32_t c) {
  // These are the code points with the Unicode White_Space property: tab through carriage return,
  // space, NEL, no-break space, ogham space, the general-punctuation spaces and separators, and
  // the ideographic space.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_name(std::string_view name) {
  size_t begin = 0;
  while (begin < name.size()) {
    size_t next = begin;
    // An ill-formed sequence decodes to kInvalidCodePoint, which is not white space, so trimming
    // stops there.
    if (!is_white_space(next_code_point(name, next))) break;
    begin = next;
  }
  size_t end = name.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(name[start]) & 0xC0) == 0x80) --start;
    size_t at = start;
    if (!is_white_space(next_code_point(name, at))) break;
    end = start;
  }
  return name.substr(begin, end - begin);
}

bool valid_file_name(std::string_view raw) {
  const std::string_view name = trim_name(raw);
  // The limit of 255 counts bytes, not characters, of the trimmed name.
  if (name.empty() || name.size() > 255) return false;
  // Names ending in '.' are refused.
  if (name == "." || name == ".." || name.back() == '.') return false;
  for (char ch : name) {
    const auto c = static_cast<uint8_t>(ch);
    // Control bytes and the listed punctuation are refused. Every byte of a multi-byte UTF-8
    // character is 0x80 or above, so such characters pass.
    if (c < 32) return false;
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|': return false;
      default: break;
    }
  }
  return true;
}

std::string display_path(const fs::path& path) {
  const std::string& text = path.native();
  return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string display_file_name(const fs::path& path) {
  const fs::path name = path.filename();
  // A path with no usable last name, such as '/', is shown whole.
  if (name.empty() || name == "." || name == "..") return display_path(path);
  return display_path(name);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  size_t pos = 0;
  while (pos < pattern.size()) {
    const size_t hole = pattern.find("{}", pos);
    // Stops at the first '{}' left without an argument, keeping it and the rest of the pattern as
    // text; extra arguments are ignored. For example, fill("{} and {}", {"a"}) gives "a and {}".
    if (hole == std::string_view::npos || arg == args.end()) break;
    out.append(pattern.substr(pos, hole - pos));
    out.append(*arg++);
    pos = hole + 2;
  }
  out.append(pattern.substr(pos));
  return out;
}

}  // namespace lf
