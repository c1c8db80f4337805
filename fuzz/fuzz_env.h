#pragma once
// The sandbox every harness runs in: a private folder for HOME, the XDG folders and the
// configuration, and an environment in which nothing the server does can reach outside it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace lf::fuzz {

// /dev/shm/lf-fuzz-<program>-<slot> (slot 0 unless another run holds it), made on first use
// and removed at exit. HOME is base()/home, the XDG folders lie beside it,
// PATH is an empty folder (no program can be started), there is no display and no session bus,
// and the log the server writes to standard output goes to /dev/null.
const std::filesystem::path& base();

// base()/home emptied and filled again with a small tree: a file, a folder with a file, a
// link to base()/outside. base()/outside holds one file the harnesses check after each run.
void reset_home();
// Aborts when base()/outside no longer holds exactly its one file with its contents.
void check_outside_untouched();

// Aborts unless `bytes` is a whole sequence of frames of legal length.
void check_frames(std::span<const uint8_t> bytes);

}  // namespace lf::fuzz
