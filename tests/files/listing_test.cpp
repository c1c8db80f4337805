/*
 * Tests the listing code. file_entry_less orders folders first, then compares names after case
 * folding, so "ABC" and "abc" tie, É matches é, and ASCII sorts before multi-byte characters.
 * Further tests check that sort_listing keeps ties in input order, what flags root_entries sets,
 * and how send_listing packs entries into frames of at most kMaxPayload. frames_of and entries_of
 * decode what was sent: a two-byte header holding the status and a more-follows byte, then entries
 * of a flags byte, two 64-bit numbers, a 16-bit name length and the name bytes. read_folder is
 * checked against a real folder.
 */
#include "files/listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_test_env.h"
#include "support/memory_stream.h"

namespace lf {
namespace {

using test::fresh_home;
using test::write_file;

// The builders set only the name and flags, leaving size and time at zero so comparisons depend on
// the name alone.
ListingEntry file(std::string name) {
  return {std::move(name), 0, 0, 0};
}
ListingEntry folder(std::string name) {
  return {std::move(name), 0, 0, EntryFlags::EntryFolder};
}
ListingEntry root(std::string name) {
  return {std::move(name), 0, 0, EntryFlags::EntryRoot};
}

std::vector<std::string> names(const std::vector<ListingEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(FileEntryLess, Table) {
  struct Case {
    ListingEntry a, b;
    bool less;
  };
  // Equal names after folding give false in both directions, as the "ABC"/"abc" pair shows.
  const Case cases[] = {
      {folder("zz"), file("aa"), true},
      {file("aa"), folder("zz"), false},
      {file("alpha"), file("Beta"), true},
      {file("Beta"), file("alpha"), false},
      {file("abc"), file("ABCD"), true},
      {file("ABC"), file("abc"), false},
      {file("abc"), file("ABC"), false},
      {file("\u00c9cole"), file("\u00e9t\u00e9"), true},  // é before é+t: "école" < "été"
      {file("Z"), file("\u00e0"), true},                  // bytes: 'z' (0x7a) < 0xc3
      {root("x"), file("a"), false},                      // only bit 0 counts
  };
  for (const auto& c : cases) EXPECT_EQ(file_entry_less(c.a, c.b), c.less) << c.a.name << " vs " << c.b.name;
}

TEST(SortListing, FoldersFirstCaseInsensitiveStable) {
  std::vector<ListingEntry> entries = {file("Zeta"), file("alpha"), folder("docs"),
                                       file("Beta"), file("same"),  file("SAME")};
  sort_listing(entries);
  // "same" stays before "SAME" because they compare equal and keep their input order.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"docs", "alpha", "Beta", "same", "SAME", "Zeta"}));
  auto reference = std::vector<ListingEntry>{file("SAME"), file("b"), file("same"), folder("B"), file("A")};
  auto sorted = reference;
  // The reference is built with std::stable_sort on the same comparator, so sort_listing must
  // match a stable sort even with the equal-comparing names here.
  std::stable_sort(reference.begin(), reference.end(), file_entry_less);
  sort_listing(sorted);
  EXPECT_EQ(sorted, reference);
}

TEST(RootEntries, FlagsAndNames) {
  const RootList roots{"/home/u", "/"};
  // The second argument points at the home root, and only that entry's flags differ from the other
  // root's.
  auto entries = root_entries(roots, &roots.front());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (ListingEntry{"/home/u", 0, 0, 7}));
  EXPECT_EQ(entries[1], (ListingEntry{"/", 0, 0, 3}));
  // An empty root list with a null pointer gives no entries.
  EXPECT_TRUE(root_entries({}, nullptr).empty());
}

// Splits the frames written to a MemoryStream.
std::vector<Frame> frames_of(const MemoryStream& out) {
  MemoryStream in(out.written());
  std::vector<Frame> frames;
  while (in.read_position() < out.written().size()) frames.push_back(*read_frame(in));
  return frames;
}

// One decoded entry, in the order its fields appear on the wire.
struct WireEntry {
  uint8_t flags;
  uint64_t size, modified;
  std::string name;
};

std::vector<WireEntry> entries_of(const Frame& f) {
  // Skips the two header bytes (status and more-follows).
  WireReader r(std::span(f.payload).subspan(2));
  std::vector<WireEntry> out;
  while (r.remaining() > 0) {
    // A braced initializer evaluates its elements left to right, so the reads happen in wire
    // order: flags, then size, then modified time.
    WireEntry e{*r.u8(), *r.u64(), *r.u64(), {}};
    auto n = *r.u16();
    auto b = *r.bytes(n);
    e.name.assign(b.begin(), b.end());
    out.push_back(std::move(e));
  }
  return out;
}

TEST(SendListing, EmptyIsOneFrame) {
  MemoryStream out;
  // Even an empty listing sends a frame: status FileOk and more-follows 0, with no entries.
  ASSERT_TRUE(send_listing(out, {}));
  auto frames = frames_of(out);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, MessageKind::Listing);
  EXPECT_EQ(frames[0].payload, (std::vector<uint8_t>{0, 0}));
}

TEST(SendListing, FiveHundredShortNamesSplitIntoFrames) {
  std::vector<ListingEntry> entries;
  // Each name such as "file-1000.txt" has 13 bytes, so an entry takes 19 + 13 = 32 bytes. 500 of
  // them make 16000 bytes, far more than one frame holds.
  for (int i = 0; i < 500; ++i) entries.push_back({"file-" + std::to_string(1000 + i) + ".txt", 42, 7, 0});
  MemoryStream out;
  ASSERT_TRUE(send_listing(out, entries));
  auto frames = frames_of(out);
  ASSERT_GT(frames.size(), 1u);
  size_t total = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& p = frames[i].payload;
    EXPECT_EQ(p[0], FileStatus::FileOk);
    // Every frame except the last sets more-follows to 1.
    EXPECT_EQ(p[1], i + 1 < frames.size() ? 1 : 0);
    EXPECT_LE(p.size(), kMaxPayload);
    if (i + 1 < frames.size()) {
      // Frames other than the last must carry at least kListingFill bytes of entries, so
      // send_listing does not close frames early.
      EXPECT_GE(p.size() - 2, kListingFill);
    }
    auto got = entries_of(frames[i]);
    for (const auto& e : got) {
      EXPECT_EQ(e.name, entries[total].name);
      EXPECT_EQ(e.size, 42u);
      EXPECT_EQ(e.modified, 7u);
      ++total;
    }
  }
  EXPECT_EQ(total, 500u);
}

// The first frame reaches 2 + 3790 bytes, and adding the 300-byte entry (319 more) would make
// 4111, which is above kMaxPayload. That entry must therefore open the second frame.
TEST(SendListing, LongNameMovesToNextFrameAndIsCut) {
  // 3790 bytes of entries: 10 entries of 19 + 360 bytes.
  std::vector<ListingEntry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back(file(std::string(360, static_cast<char>('a' + i))));
  entries.push_back(file(std::string(300, 'x')));
  // 1999 ASCII bytes then a two-byte character across the 2000-byte mark.
  entries.push_back(file(std::string(1999, 'y') + "\u00e9" + "tail"));
  entries.push_back(file(std::string(2000, 'z') + "more"));
  MemoryStream out;
  ASSERT_TRUE(send_listing(out, entries));
  auto frames = frames_of(out);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload.size(), 2u + 3790u);
  auto second = entries_of(frames[1]);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0].name, std::string(300, 'x'));
  std::vector<WireEntry> all;
  for (const auto& f : frames) {
    EXPECT_LE(f.payload.size(), kMaxPayload);
    for (auto& e : entries_of(f)) all.push_back(std::move(e));
  }
  ASSERT_EQ(all.size(), entries.size());
  EXPECT_EQ(all[11].name, std::string(1999, 'y'));
  EXPECT_EQ(all[12].name, std::string(2000, 'z'));
}

// Of seven names created, the two starting with a dot are left out, giving five. The link is
// reported with the link's own size and no folder flag, a time before the epoch reads as 0, and
// invalid UTF-8 becomes U+FFFD.
TEST(ReadFolder, HiddenLinksTimesAndSizes) {
  const auto home = fresh_home();
  write_file(home / "visible.txt", "12345");
  write_file(home / ".hidden", "x");
  std::filesystem::create_directory(home / "sub");
  std::filesystem::create_directory(home / ".config");
  std::filesystem::create_directory_symlink(home / "sub", home / "link-to-sub");
  write_file(home / "old.txt", "o");
  // Both access and modification times are set one year before the epoch.
  timespec times[2] = {{-86400 * 365, 0}, {-86400 * 365, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (home / "old.txt").c_str(), times, 0), 0);
  std::string bad_name = "bad\xff.txt";
  write_file(home / bad_name, "");

  auto entries = read_folder(home);
  ASSERT_TRUE(entries);
  sort_listing(*entries);
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[0].name, "sub");
  EXPECT_EQ((*entries)[0].flags, EntryFlags::EntryFolder);
  EXPECT_EQ((*entries)[0].size, 0u);
  EXPECT_EQ((*entries)[1].name, "bad\ufffd.txt");
  EXPECT_EQ((*entries)[2].name, "link-to-sub");
  EXPECT_EQ((*entries)[2].flags, 0);
  EXPECT_EQ((*entries)[2].size, (home / "sub").native().size());  // the link's own size
  EXPECT_EQ((*entries)[3].name, "old.txt");
  EXPECT_EQ((*entries)[3].modified, 0u);
  EXPECT_EQ((*entries)[4].name, "visible.txt");
  EXPECT_EQ((*entries)[4].size, 5u);
  EXPECT_GT((*entries)[4].modified, 1'600'000'000u);

  // A plain file and a missing path both give no result, not an empty list.
  EXPECT_FALSE(read_folder(home / "visible.txt"));
  EXPECT_FALSE(read_folder(home / "missing"));
}

}  // namespace
}  // namespace lf
