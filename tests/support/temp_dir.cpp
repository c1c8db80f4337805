/*
 * Creates a uniquely named directory under the system temp path, deletes it with everything inside
 * when the object is destroyed, and gives tests whole-file byte reads and writes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lf::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lanternfig-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created path afterwards; a
  // failure throws because no directory exists to clean up.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind; make sure they can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Adding owner read, write and execute lets remove_all enter and empty read-only directories;
    // every error lands in ec, so the destructor never throws.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lf::test
