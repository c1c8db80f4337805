#pragma once
// Downloads and uploads: file bytes in FileData pieces ending with an empty piece.

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_request.h"

namespace lf {

inline constexpr std::string_view kPartialSuffix = ".lanternfig-part";
// The longest file name the file systems take, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

Result<void> send_download_header(ByteStream& stream, uint8_t status, uint64_t value);

// The n-th alternative for a name that is taken: "report (1).pdf", "archive.tar (1).gz", ".profile (1)".
// A name near the length limit loses the end of its stem (then of its extension) to fit.
std::string numbered_name(std::string_view name, uint64_t n);

// The partial file's name for `target`: the target's name and the suffix, or, when that would be
// too long, a shortened name with a hash of the whole one, then the suffix.
std::string partial_name(std::string_view target);

Result<void> handle_download(FileRequest& request, WireReader& payload);
Result<void> handle_upload(FileRequest& request, WireReader& payload);

}  // namespace lf
