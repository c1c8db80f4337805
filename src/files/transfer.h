#pragma once
// Downloads and uploads: file bytes in FileData pieces ending with an empty piece.

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_request.h"

namespace lf {

inline constexpr std::string_view kPartialSuffix = ".lanternfig-part";

Result<void> send_download_header(ByteStream& stream, uint8_t status, uint64_t value);

// The n-th alternative for a name that is taken: "report (1).pdf", "archive.tar (1).gz", ".profile (1)".
std::string numbered_name(std::string_view name, uint64_t n);

Result<void> handle_download(FileRequest& request, WireReader& payload);
Result<void> handle_upload(FileRequest& request, WireReader& payload);

}  // namespace lf
