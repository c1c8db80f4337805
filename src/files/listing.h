#pragma once
// Folder listings: the entries, their order and their framing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "files/file_request.h"

namespace lf {

inline constexpr size_t kListingFill = 3800;
inline constexpr size_t kMaxListedName = 2000;

struct ListingEntry {
  std::string name;
  uint64_t size = 0;
  uint64_t modified = 0;
  uint8_t flags = 0;

  bool operator==(const ListingEntry&) const = default;
};

// Folders first, then by the Unicode lower-case names as bytes.
bool file_entry_less(const ListingEntry& a, const ListingEntry& b);
// The stable sort by file_entry_less, with each name lower-cased once.
void sort_listing(std::vector<ListingEntry>& entries);

std::vector<ListingEntry> root_entries(const RootList& roots, const std::filesystem::path* home);

// The visible entries of a folder in enumeration order; none when it cannot be opened as one.
std::optional<std::vector<ListingEntry>> read_folder(const std::filesystem::path& folder);
// The same for a folder held by descriptor (O_PATH is enough).
std::optional<std::vector<ListingEntry>> read_folder(int folder);

Result<void> send_listing(ByteStream& stream, std::span<const ListingEntry> entries);

Result<void> handle_list_folder(FileRequest& request, WireReader& payload);

}  // namespace lf
