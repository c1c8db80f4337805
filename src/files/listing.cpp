/*
 * Builds and sends folder listings. read_folder enumerates a folder held by descriptor, skips
 * names that begin with '.', and records each entry's type, size and modification time without
 * following links. sort_listing puts folders before files and orders names by their Unicode
 * lower-case bytes. send_listing splits the entries over one or more Listing frames.
 * handle_list_folder ties these together: an empty path is answered with the allowed roots
 * themselves, and an error with a two-byte status payload.
 */
#include "files/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "base/unique_fd.h"
#include "platform/unicode_case.h"
#include "protocol/frame.h"

namespace lf {

namespace fs = std::filesystem;

namespace {

// Folder bit first, then the lower-cased names byte by byte (shorter prefix first).
bool key_less(bool a_folder, std::string_view a_key, bool b_folder, std::string_view b_key) {
  // When only one of the two is a folder, it sorts first; a_folder is true exactly when a is that
  // folder.
  if (a_folder != b_folder) return a_folder;
  // Bytes compare as unsigned, so multi-byte UTF-8 characters sort after ASCII; for example 'z'
  // (0x7A) comes before 'é' (0xC3 0xA9).
  return std::lexicographical_compare(
      a_key.begin(), a_key.end(), b_key.begin(), b_key.end(),
      [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
}

bool is_folder(const ListingEntry& e) {
  return (e.flags & EntryFlags::EntryFolder) != 0;
}

}  // namespace

bool file_entry_less(const ListingEntry& a, const ListingEntry& b) {
  return key_less(is_folder(a), platform::unicode_lower(a.name), is_folder(b),
                  platform::unicode_lower(b.name));
}

void sort_listing(std::vector<ListingEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  // Each name is lower-cased once here, whereas file_entry_less lower-cases both names on every
  // comparison.
  for (const auto& e : entries) keys.push_back(platform::unicode_lower(e.name));
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // A stable sort of indices keeps enumeration order for entries whose keys are equal. The entries
  // are then moved once into their new order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return key_less(is_folder(entries[a]), keys[a], is_folder(entries[b]), keys[b]);
  });
  std::vector<ListingEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

std::vector<ListingEntry> root_entries(const RootList& roots, const fs::path* home) {
  std::vector<ListingEntry> out;
  out.reserve(roots.size());
  for (const auto& root : roots) {
    ListingEntry e;
    // Roots are listed by their full path, not by their last name.
    e.name = display_path(root);
    e.flags = EntryFlags::EntryFolder | EntryFlags::EntryRoot;
    // Any root that matches home component by component gets the home flag.
    if (home != nullptr && same_path(root, *home)) e.flags |= EntryFlags::EntryHome;
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::vector<ListingEntry>> read_folder(const fs::path& folder) {
  // O_PATH is enough to hold the folder, because the descriptor overload reopens it for reading.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto entries = read_folder(fd);
  ::close(fd);
  return entries;
}

std::optional<std::vector<ListingEntry>> read_folder(int folder) {
  // A descriptor of its own for the enumeration; "." is the folder itself, never a link.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Once fdopendir succeeds it owns fd and closedir closes it; fd is closed here only on failure.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<ListingEntry> entries;
  // A failure in the middle ends the enumeration; what was read so far is listed.
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view raw(d->d_name);
    // Names beginning with "." are hidden ("." and ".." among them).
    if (raw.empty() || raw.front() == '.') continue;
    struct stat st {};
    // The entry itself: a link is listed as a link, with its own size and time.
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ListingEntry e;
    e.name = utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
    const bool folder = S_ISDIR(st.st_mode);
    e.flags = folder ? EntryFlags::EntryFolder : 0;
    // Folders report size 0; a link reports its own size, not its target's.
    e.size = folder ? 0 : static_cast<uint64_t>(st.st_size);
    // Times before the epoch become 0, because the field is unsigned.
    e.modified = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return entries;
}

Result<void> send_listing(ByteStream& stream, std::span<const ListingEntry> entries) {
  WireWriter payload(kMaxPayload);
  size_t next = 0;
  for (;;) {
    payload.buffer().clear();
    // Each payload starts with a status byte and a more-to-come flag; the flag is set once it is
    // known whether entries remain.
    payload.u8(FileStatus::FileOk).u8(0);
    // Entries are added until the entry data (the 2-byte header excluded) reaches kListingFill.
    // The entry that crosses that mark is still added if it fits under kMaxPayload.
    while (next < entries.size() && payload.buffer().size() - 2 < kListingFill) {
      const ListingEntry& e = entries[next];
      // Long names are shortened with utf8_prefix to kMaxListedName before encoding.
      const std::string_view name = utf8_prefix(e.name, kMaxListedName);
      // 19 is the fixed part of an entry: 1 flag byte, 8 for size, 8 for time and 2 for the name
      // length.
      if (payload.buffer().size() + 19 + name.size() > kMaxPayload) break;
      payload.u8(e.flags).u64(e.size).u64(e.modified).u16(static_cast<uint16_t>(name.size())).text(name);
      ++next;
    }
    // Flag 1 tells the phone that more Listing frames follow. An empty entry list still sends one
    // frame, with flag 0.
    payload.buffer()[1] = next < entries.size() ? 1 : 0;
    if (auto r = write_frame(stream, MessageKind::Listing, payload.buffer()); !r) return r;
    if (next >= entries.size()) return {};
  }
}

namespace {
Result<void> send_listing_status(ByteStream& stream, uint8_t status) {
  // Errors use the same Listing frame with no entries and flag 0.
  const uint8_t payload[2] = {status, 0};
  return write_frame(stream, MessageKind::Listing, payload);
}
}  // namespace

Result<void> handle_list_folder(FileRequest& request, WireReader& payload) {
  auto path = read_prefixed_string(payload);
  if (!path) return send_file_reply(request.stream, FileStatus::FileFailed);
  if (path->empty()) {
    // An empty path asks for the roots themselves, and the first root is passed as home.
    const fs::path* home = request.roots.empty() ? nullptr : &request.roots.front();
    return send_listing(request.stream, root_entries(request.roots, home));
  }
  auto resolved = open_in_roots(*path, request.roots);
  if (!resolved) {
    struct stat st {};
    // A path that exists outside the roots gets FileNotAllowed, and one that does not exist gets
    // FileNotFound. A path with an embedded NUL is reported as not found, because c_str would cut
    // it short.
    const bool exists = path->find('\0') == std::string::npos && ::stat(path->c_str(), &st) == 0;
    return send_listing_status(request.stream,
                               exists ? FileStatus::FileNotAllowed : FileStatus::FileNotFound);
  }
  auto entries = read_folder(resolved->self.get());
  // A path that resolves to something other than a folder fails enumeration and is answered
  // FileNotAllowed.
  if (!entries) return send_listing_status(request.stream, FileStatus::FileNotAllowed);
  sort_listing(*entries);
  return send_listing(request.stream, *entries);
}

}  // namespace lf
