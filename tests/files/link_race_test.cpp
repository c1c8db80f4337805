// A local process swapping a folder inside the home root for a link to an outside folder, while the
// file requests run against paths through it: nothing outside the root may be read, made or moved.
// LANTERNFIG_RACE_ROUNDS sets the number of rounds (100000 or more for a long run).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "file_test_env.h"
#include "files/file_ops.h"
#include "files/listing.h"
#include "files/transfer.h"
#include "base/unique_fd.h"
#include "support/memory_stream.h"

namespace lf {
namespace {

using namespace test;

// Copies everything written to `out` into a fresh stream and collects frames until read_frame
// returns no frame.
std::vector<Frame> frames_of(const MemoryStream& out) {
  MemoryStream in(out.written());
  std::vector<Frame> frames;
  while (auto f = read_frame(in)) frames.push_back(std::move(*f));
  return frames;
}

// Encodes one frame of `kind` with `payload` and returns its bytes. A failed write records a
// non-fatal test failure but still returns whatever was written.
std::vector<uint8_t> frame_bytes(uint8_t kind, std::string_view payload) {
  MemoryStream s;
  EXPECT_TRUE(
      write_frame(s, kind, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size())));
  return s.written();
}

// The names in a folder held by descriptor (wherever it has been moved to).
std::set<std::string> names_at(int dir) {
  // Opening "." relative to `dir` gives a second descriptor for fdopendir to own, so closedir
  // never closes the caller's `dir`. If either step fails the set comes back empty.
  std::set<std::string> names;
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (d == nullptr) {
    // fdopendir failed, so the copy was not taken over and must be closed here.
    if (copy >= 0) ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(d);
  return names;
}

// Removes whatever a round left in `dir` beyond `keep`; true when there was something.
bool clean(int dir, const std::set<std::string>& keep) {
  // Returns the names before removing them, so the loop works on a snapshot and not on a changing
  // directory stream.
  bool found = false;
  for (const auto& n : names_at(dir)) {
    if (keep.contains(n)) continue;
    found = true;
    // Renaming the moved file back restores "r.txt", so the next round's rename request has its
    // source again.
    if (n == "r-moved.txt") {
      ::renameat(dir, n.c_str(), dir, "r.txt");
    } else if (::unlinkat(dir, n.c_str(), 0) != 0) {
      ::unlinkat(dir, n.c_str(), AT_REMOVEDIR);
    }
  }
  return found;
}

TEST(LinkRace, SwappedFolderNeverLeadsOutside) {
  int rounds = 3000;
  // atoi gives 0 for a value that isn't a number, and max(1, ...) then keeps at least one round.
  if (const char* env = std::getenv("LANTERNFIG_RACE_ROUNDS")) rounds = std::max(1, std::atoi(env));

  const fs::path home = fresh_home();
  // Built from the home folder's own name under the test base, so it lies outside the home root
  // and differs for each fresh home.
  const fs::path outside = FileTestEnvironment::base() / ("outside-race-" + home.filename().string());
  fs::create_directories(home / "sw");
  fs::create_directories(outside);
  write_file(home / "sw" / "f.txt", "inside");
  write_file(home / "sw" / "r.txt", "r");
  write_file(outside / "f.txt", "OUTSIDE");
  write_file(outside / "r.txt", "r");
  write_file(outside / "outside-only.txt", "o");
  // "sw" is the real folder one moment and a link to the outside folder the next.
  fs::create_directory_symlink(outside, home / "spare");
  // These descriptors follow the real folders wherever the exchange moves them, which is what lets
  // clean check both folders by descriptor and not by name.
  UniqueFd home_fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd inside_fd(::open((home / "sw").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd outside_fd(::open(outside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(home_fd && inside_fd && outside_fd);
  const std::set<std::string> inside_names{"f.txt", "r.txt"};
  const std::set<std::string> outside_names{"f.txt", "r.txt", "outside-only.txt"};

  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the two names in one step, so at any moment "sw" is either the real
  // folder or the link to the outside, never absent. Relaxed loads are enough because `stop` is
  // only a flag and no other data is passed through it.
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ::renameat2(home_fd.get(), "sw", home_fd.get(), "spare", RENAME_EXCHANGE);
    }
  });

  SharedState shared;
  RecordingShell shell;
  const std::string phone_name = "Pixel";
  const RootList roots = allowed_roots(true, false);
  const std::string sw = (home / "sw").string();
  // The upload body is one FileData frame holding "u" followed by an empty FileData frame that
  // ends the data. This matches the one byte announced below.
  std::vector<uint8_t> upload_data = frame_bytes(MessageKind::FileData, "u");
  const auto end = frame_bytes(MessageKind::FileData, "");
  upload_data.insert(upload_data.end(), end.begin(), end.end());

  // Any sign of outside access counts as an escape, and the loop stops after 20 of them. The
  // inside counters prove that the swap really left "sw" pointing at the real folder some of the
  // time.
  int escapes = 0, inside_reads = 0, inside_writes = 0;
  for (int round = 0; round < rounds && escapes < 20; ++round) {
    {
      MemoryStream out;
      FileRequest request{out, shared, phone_name, roots, shell};
      const auto p = str_field(sw + "/f.txt");
      WireReader payload(p);
      ASSERT_TRUE(handle_download(request, payload));
      std::string data;
      for (const Frame& f : frames_of(out)) {
        if (f.kind == MessageKind::FileData) data.append(f.payload.begin(), f.payload.end());
      }
      // "OUTSIDE" can only come from the outside folder's f.txt, so reading it means the path was
      // followed through the link.
      if (data == "OUTSIDE") ++escapes;
      if (data == "inside") ++inside_reads;
    }
    {
      MemoryStream io(upload_data);
      FileRequest request{io, shared, phone_name, roots, shell};
      const auto p = upload_payload(sw, "up.txt", 1);
      WireReader payload(p);
      ASSERT_TRUE(handle_upload(request, payload));
    }
    {
      MemoryStream out;
      FileRequest request{out, shared, phone_name, roots, shell};
      const auto p = fields({sw, "new"});
      WireReader payload(p);
      ASSERT_TRUE(handle_create_folder(request, payload));
    }
    {
      MemoryStream out;
      FileRequest request{out, shared, phone_name, roots, shell};
      const auto p = fields({sw + "/r.txt", "r-moved.txt"});
      WireReader payload(p);
      ASSERT_TRUE(handle_rename(request, payload));
    }
    {
      MemoryStream out;
      FileRequest request{out, shared, phone_name, roots, shell};
      const auto p = str_field(sw);
      WireReader payload(p);
      ASSERT_TRUE(handle_list_folder(request, payload));
      const std::string raw(out.written().begin(), out.written().end());
      // "outside-only.txt" exists only in the outside folder, so seeing it in the listing means
      // the folder was read through the link.
      if (raw.find("outside-only.txt") != std::string::npos) ++escapes;
    }
    // An upload, a new folder or a moved file left in the outside folder is an escape. The same
    // leftovers in the real folder show that the writes landed inside.
    if (clean(outside_fd.get(), outside_names)) ++escapes;
    if (clean(inside_fd.get(), inside_names)) ++inside_writes;
  }
  // The swapper is stopped and joined before the checks, so nothing renames folders while the
  // results are read.
  stop = true;
  swapper.join();
  EXPECT_EQ(escapes, 0);
  // The race ran: requests did reach the real folder.
  EXPECT_GT(inside_reads, 0);
  EXPECT_GT(inside_writes, 0);
  // The outside file must still hold its original content after every round.
  EXPECT_EQ(read_file(outside / "f.txt"), "OUTSIDE");
}

}  // namespace
}  // namespace lf
