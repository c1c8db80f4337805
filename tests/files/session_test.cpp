// file_session driven over a socket pair, with a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_test_env.h"
#include "files/transfer.h"

namespace lf {
namespace {

using namespace test;

// Each test gets a fresh HOME with file access allowed. The recording shell keeps the paths it is
// asked to open or trash. A third true argument to allow also shares the whole disk, as
// PermissionReadAtEveryRequest shows by the roots listing growing.
class FileSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fresh_home();
    allow(shared, true);
  }
  std::string in_home(std::string_view rel) const { return (home / rel).string(); }

  SharedState shared;
  RecordingShell shell;
  fs::path home;
};

// Hands both the Spanish and English form to pick_text, so each expected log line is written once
// in both languages.
std::string expected_line(std::string_view es, std::string_view en) {
  return pick_text(es, en);
}

// With files off, the first reply is FilesTurnedOff, the PC closes the connection and nothing is
// logged.
TEST_F(FileSessionTest, TurnedOffAtTheStart) {
  allow(shared, false);
  Phone phone(shared, shell);
  EXPECT_EQ(phone.reply(), FileStatus::FilesTurnedOff);
  EXPECT_TRUE(phone.finish());
  EXPECT_TRUE(phone.closed_by_pc());
  EXPECT_TRUE(log_of(shared).empty());
}

// Bye gets no reply. Opening files writes one log line naming the phone.
TEST_F(FileSessionTest, OpensLogsAndEndsOnByeWithoutReply) {
  Phone phone(shared, shell);
  phone.open();
  phone.send(MessageKind::Bye);
  EXPECT_TRUE(phone.finish());
  EXPECT_TRUE(phone.closed_by_pc());
  EXPECT_EQ(log_of(shared), std::vector<std::string>{expected_line("«Pixel» abrió los archivos del PC",
                                                                   "“Pixel” opened this PC’s files")});
}

// Unknown kinds, data outside an upload and malformed payloads each get FileFailed. The session
// keeps going, and nothing is created in home.
TEST_F(FileSessionTest, OtherKindsAndMalformedRequestsFail) {
  Phone phone(shared, shell);
  phone.open();
  const uint8_t ping[4] = {1, 2, 3, 4};
  phone.send(MessageKind::Ping, ping);
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::FileData, ping);
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(200);
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  const std::vector<uint8_t> malformed[] = {
      {10, 0, 'a'},        // length past the payload
      {2, 0, 0xC3, 0x28},  // not UTF-8
      {},                  // nothing at all
  };
  for (uint8_t kind :
       {MessageKind::ListFolder, MessageKind::Download, MessageKind::OpenOnPc, MessageKind::Delete,
        MessageKind::Rename, MessageKind::CreateFolder, MessageKind::Upload}) {
    for (const auto& p : malformed) {
      phone.send(kind, p);
      EXPECT_EQ(phone.reply(), FileStatus::FileFailed) << int(kind);
    }
  }
  // Second string or size missing.
  phone.send(MessageKind::Rename, str_field(in_home("")));
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::CreateFolder, str_field(in_home("")));
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  // Two strings followed by a single byte where the 64-bit size belongs.
  auto no_size = fields({home.string(), "a.txt"});
  no_size.push_back(1);
  phone.send(MessageKind::Upload, no_size);
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  EXPECT_EQ(folder_names(home), std::vector<std::string>{});
  phone.send(MessageKind::Bye);
  EXPECT_TRUE(phone.finish());
}

TEST_F(FileSessionTest, PermissionReadAtEveryRequest) {
  Phone phone(shared, shell);
  phone.open();
  phone.send(MessageKind::ListFolder, str_field(""));
  // An entry takes 19 fixed bytes (flags 1, size 8, time 8, name length 2) plus its name, after
  // the two header bytes.
  EXPECT_EQ(phone.next().payload.size(), 2u + 19u + home.native().size());  // home only
  allow(shared, true, true);
  phone.send(MessageKind::ListFolder, str_field(""));
  EXPECT_EQ(phone.next().payload.size(), 2u + 19u + home.native().size() + 19u + 1u);  // home and "/"
  // Permission is read again for each request, so turning files off mid-session makes the next
  // request get FilesTurnedOff and ends the session.
  allow(shared, false);
  phone.send(MessageKind::Download, str_field(in_home("x")));
  EXPECT_EQ(phone.reply(), FileStatus::FilesTurnedOff);
  EXPECT_TRUE(phone.finish());
  EXPECT_TRUE(phone.closed_by_pc());
}

// With no request for 200 ms the session ends by itself, and finish reports success, unlike a
// silence during an upload.
TEST_F(FileSessionTest, SilentPhoneEndsQuietly) {
  Phone phone(shared, shell, std::chrono::milliseconds(200));
  phone.open();
  EXPECT_TRUE(phone.finish());
  EXPECT_TRUE(phone.closed_by_pc());
}

TEST_F(FileSessionTest, RootsListing) {
  Phone phone(shared, shell);
  phone.open();
  allow(shared, true, true);
  phone.send(MessageKind::ListFolder, str_field(""));
  Frame f = phone.next();
  WireWriter expected;
  expected.u8(0).u8(0);
  // An empty path lists the roots, with zero size and time. The home root and "/" carry the same
  // flags root_entries gave them.
  expected.u8(7).u64(0).u64(0).u16(static_cast<uint16_t>(home.native().size())).text(home.native());
  expected.u8(3).u64(0).u64(0).u16(1).text("/");
  EXPECT_EQ(f.kind, MessageKind::Listing);
  EXPECT_EQ(f.payload, expected.buffer());
}

TEST_F(FileSessionTest, ListingOrderAndStatuses) {
  for (const char* n : {"Zeta", "alpha", "Beta", ".dot"}) write_file(home / n, n);
  fs::create_directory(home / "docs");
  fs::create_directories(FileTestEnvironment::base() / "outside");
  fs::create_directory_symlink("/etc", home / "etc-link");
  Phone phone(shared, shell);
  phone.open();
  phone.send(MessageKind::ListFolder, str_field(home.string()));
  Frame f = phone.next();
  WireReader r(std::span(f.payload).subspan(2));
  std::vector<std::string> order;
  while (r.remaining() > 0) {
    r.u8(), r.u64(), r.u64();
    auto b = *r.bytes(*r.u16());
    order.emplace_back(b.begin(), b.end());
  }
  // ".dot" is hidden, and the link to /etc is listed like a plain entry among the files.
  EXPECT_EQ(order, (std::vector<std::string>{"docs", "alpha", "Beta", "etc-link", "Zeta"}));

  // A missing folder gives FileNotFound. Outside paths, a link out, a dot-dot escape and a plain
  // file all give FileNotAllowed. Each reply is a Listing frame of status plus more-follows 0, and
  // an empty folder gives FileOk with no entries.
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {in_home("missing"), {FileStatus::FileNotFound, 0}},
      {(FileTestEnvironment::base() / "outside").string(), {FileStatus::FileNotAllowed, 0}},
      {in_home("etc-link"), {FileStatus::FileNotAllowed, 0}},
      {in_home("../../../../etc"), {FileStatus::FileNotAllowed, 0}},
      {in_home("alpha"), {FileStatus::FileNotAllowed, 0}},  // a file, not a folder
      {in_home("docs"), {FileStatus::FileOk, 0}},           // empty folder
  };
  for (const auto& [path, payload] : cases) {
    phone.send(MessageKind::ListFolder, str_field(path));
    Frame g = phone.next();
    EXPECT_EQ(g.kind, MessageKind::Listing);
    EXPECT_EQ(g.payload, payload) << path;
  }
}

TEST_F(FileSessionTest, Downloads) {
  std::string content(10000, '\0');
  // Wrapping i * 7 into a char gives varied bytes, zeros included, so the check covers binary
  // content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  write_file(home / "big.bin", content);
  write_file(home / "empty", "");
  write_file(FileTestEnvironment::base() / "secret.txt", "secret");
  fs::create_symlink(FileTestEnvironment::base() / "secret.txt", home / "secret-link");
  fs::create_directory(home / "dir");
  Phone phone(shared, shell);
  phone.open();

  phone.send(MessageKind::Download, str_field(in_home("big.bin")));
  Frame h = phone.next();
  EXPECT_EQ(h.kind, MessageKind::DownloadHeader);
  // The header is the status byte and a 64-bit little-endian size: 0x10, 0x27 is 10000.
  EXPECT_EQ(h.payload, (std::vector<uint8_t>{0, 0x10, 0x27, 0, 0, 0, 0, 0, 0}));
  std::string got;
  std::vector<size_t> sizes;
  for (;;) {
    Frame d = phone.next();
    ASSERT_EQ(d.kind, MessageKind::FileData);
    sizes.push_back(d.payload.size());
    if (d.payload.empty()) break;
    got.append(d.payload.begin(), d.payload.end());
  }
  // 10000 bytes arrive as 4000 + 4000 + 2000, and an empty FileData frame ends the data.
  EXPECT_EQ(sizes, (std::vector<size_t>{4000, 4000, 2000, 0}));
  EXPECT_EQ(got, content);

  phone.send(MessageKind::Download, str_field(in_home("empty")));
  EXPECT_EQ(phone.next().payload, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(phone.next().payload.empty());

  // A folder, a missing file, a link out, a dot-dot path, a path outside home and an empty path
  // all give FileNotFound with size 0, and no data frames follow.
  const std::string not_found[] = {in_home("dir"),           in_home("missing"), in_home("secret-link"),
                                   in_home("../secret.txt"), "/etc/passwd",      ""};
  for (const auto& path : not_found) {
    phone.send(MessageKind::Download, str_field(path));
    Frame n = phone.next();
    EXPECT_EQ(n.kind, MessageKind::DownloadHeader);
    EXPECT_EQ(n.payload, (std::vector<uint8_t>{FileStatus::FileNotFound, 0, 0, 0, 0, 0, 0, 0, 0})) << path;
  }
  phone.send(MessageKind::Bye);
  ASSERT_TRUE(phone.finish());
  auto log = log_of(shared);
  // The open line plus one line for each successful download; failed downloads log nothing.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], expected_line("«Pixel» se llevó big.bin", "“Pixel” downloaded big.bin"));
  EXPECT_EQ(log[2], expected_line("«Pixel» se llevó empty", "“Pixel” downloaded empty"));
}

// Sends `data` as FileData pieces of at most 4095 bytes.
void send_data(Phone& phone, std::string_view data) {
  while (!data.empty()) {
    const size_t n = std::min<size_t>(data.size(), kMaxPayload);
    phone.send(MessageKind::FileData, std::span(reinterpret_cast<const uint8_t*>(data.data()), n));
    data.remove_prefix(n);
  }
}

// The name is trimmed first. Because "report.pdf" and "report (1).pdf" already exist, the finished
// upload is stored as "report (2).pdf".
TEST_F(FileSessionTest, UploadRoundTripTakesTheNextFreeName) {
  fs::create_directory(home / "in");
  write_file(home / "in" / "report.pdf", "first");
  write_file(home / "in" / "report (1).pdf", "second");
  std::string content(9000, 'r');
  content[4500] = 'X';
  Phone phone(shared, shell);
  phone.open();
  phone.send(MessageKind::Upload, upload_payload(in_home("in"), "  report.pdf ", content.size()));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, content.substr(0, 5000));
  // While it runs, the partial file sits beside the target.
  phone.send(MessageKind::ListFolder, str_field(in_home("in")));  // reaches the data stage
  // Another request during the data stage fails the upload. The listing below shows the partial
  // file was removed and nothing else was added.
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  EXPECT_EQ(folder_names(home / "in"), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));

  phone.send(MessageKind::Upload, upload_payload(in_home("in"), "report.pdf", content.size()));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, content.substr(0, 5000));
  // The partial file is visible while the upload runs (checked once the session has written it).
  // The session thread may not have made it yet: a missing file counts as empty.
  const auto partial_size = [&] {
    std::error_code missing;
    const auto size = fs::file_size(home / "in" / "report (2).pdf.lanternfig-part", missing);
    return missing ? 0 : size;
  };
  // Polls for up to 200 × 5 ms, about one second.
  for (int i = 0; i < 200 && partial_size() < 5000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(partial_size(), 5000u);
  send_data(phone, content.substr(5000));
  // An empty FileData frame ends the upload, and the reply comes once the file has its final name.
  phone.send(MessageKind::FileData);
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  EXPECT_EQ(folder_names(home / "in"),
            (std::vector<std::string>{"report (1).pdf", "report (2).pdf", "report.pdf"}));
  EXPECT_EQ(read_file(home / "in" / "report (2).pdf"), content);
  EXPECT_EQ(read_file(home / "in" / "report.pdf"), "first");

  // Download what was uploaded.
  phone.send(MessageKind::Download, str_field(in_home("in/report (2).pdf")));
  EXPECT_EQ(phone.next().kind, MessageKind::DownloadHeader);
  std::string back;
  for (Frame d = phone.next(); !d.payload.empty(); d = phone.next())
    back.append(d.payload.begin(), d.payload.end());
  EXPECT_EQ(back, content);

  // Size 0 and an immediate end frame.
  phone.send(MessageKind::Upload, upload_payload(in_home(""), "empty.txt", 0));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  phone.send(MessageKind::FileData);
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  EXPECT_EQ(fs::file_size(home / "empty.txt"), 0u);
  phone.send(MessageKind::Bye);
  ASSERT_TRUE(phone.finish());
  auto log = log_of(shared);
  // Index 1 is the completed upload; the interrupted one left no log line.
  EXPECT_EQ(log[1], expected_line("«Pixel» dejó report (2).pdf", "“Pixel” uploaded report (2).pdf"));
}

TEST_F(FileSessionTest, NamesUpToTheLimitUpload) {
  std::string euros;  // 255 bytes of three-byte characters
  for (int i = 0; i < 85; ++i) euros += "\u20ac";
  const std::string ascii = std::string(251, 'n') + ".txt";
  Phone phone(shared, shell);
  phone.open();
  // The second upload of the ASCII name finds it taken and gets a numbered name that fits.
  const std::string expected_second = std::string(247, 'n') + " (1).txt";
  const std::pair<std::string, std::string> uploads[] = {
      {ascii, ascii}, {euros, euros}, {ascii, expected_second}};
  for (const auto& [name, stored] : uploads) {
    phone.send(MessageKind::Upload, upload_payload(home.string(), name, 4));
    EXPECT_EQ(phone.reply(), FileStatus::FileOk);
    send_data(phone, "data");
    phone.send(MessageKind::FileData);
    EXPECT_EQ(phone.reply(), FileStatus::FileOk) << name.size();
    EXPECT_EQ(read_file(home / stored), "data");
  }
  std::vector<std::string> want{ascii, expected_second, euros};
  // Sorted so it can be compared with folder_names, whose results appear in sorted order
  // throughout these tests.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(folder_names(home), want);
}

TEST_F(FileSessionTest, UploadFailuresLeaveNothing) {
  fs::create_directory(home / "in");
  fs::create_directories(FileTestEnvironment::base() / "outside");
  write_file(home / "in" / "a-file", "x");
  Phone phone(shared, shell);
  phone.open();
  const std::string hundred(100, 'h');

  // Checks: folder first, then name.
  const std::tuple<std::string, std::string, int> checks[] = {
      {(FileTestEnvironment::base() / "outside").string(), "bad:name", FileStatus::FileNotAllowed},
      {in_home("in/a-file"), "ok.txt", FileStatus::FileNotAllowed},
      {in_home("missing"), "ok.txt", FileStatus::FileNotAllowed},
      {in_home("in"), "bad:name", FileStatus::FileBadName},
      {in_home("in"), "..", FileStatus::FileBadName},
      {in_home("in"), "trailing.", FileStatus::FileBadName},
  };
  for (const auto& [folder, name, status] : checks) {
    phone.send(MessageKind::Upload, upload_payload(folder, name, 1));
    EXPECT_EQ(phone.reply(), status) << folder << " " << name;
  }

  // Fewer bytes than announced.
  phone.send(MessageKind::Upload, upload_payload(in_home("in"), "short.txt", 100));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, hundred.substr(0, 60));
  phone.send(MessageKind::FileData);
  // The end frame arrived after 60 of the 100 announced bytes, so the upload fails.
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);

  // More bytes than announced; the end frame then reaches the request loop.
  phone.send(MessageKind::Upload, upload_payload(in_home("in"), "long.txt", 100));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, hundred.substr(0, 80));
  send_data(phone, hundred.substr(0, 80));
  // The failure comes as soon as the second batch passes the 100 announced bytes. The later end
  // frame is then handled as a request of its own and fails as data outside an upload.
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::FileData);
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);

  // Another kind in the middle, Bye included, fails the upload; the session goes on.
  for (uint8_t kind : {MessageKind::Ping, MessageKind::Bye}) {
    phone.send(MessageKind::Upload, upload_payload(in_home("in"), "ping.txt", 100));
    EXPECT_EQ(phone.reply(), FileStatus::FileOk);
    send_data(phone, hundred.substr(0, 10));
    const uint8_t ping[4] = {};
    phone.send(kind, ping);
    // Bye inside an upload fails the upload without ending the session, which the listing below
    // confirms.
    EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  }
  phone.send(MessageKind::ListFolder, str_field(in_home("in")));
  EXPECT_EQ(phone.next().kind, MessageKind::Listing);
  EXPECT_EQ(folder_names(home / "in"), std::vector<std::string>{"a-file"});
  phone.send(MessageKind::Bye);
  ASSERT_TRUE(phone.finish());
  // Only the open line: none of these uploads completed.
  EXPECT_EQ(log_of(shared).size(), 1u);
}

TEST_F(FileSessionTest, SilentPhoneDuringUploadRemovesThePartialFile) {
  Phone phone(shared, shell, std::chrono::milliseconds(1000));
  phone.open();
  phone.send(MessageKind::Upload, upload_payload(home.string(), "slow.bin", 100));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, "0123456789");
  // The timeout hits during the data stage, so finish reports failure, the PC closes, and the
  // partial file is removed.
  EXPECT_FALSE(phone.finish());
  EXPECT_TRUE(phone.closed_by_pc());
  EXPECT_EQ(folder_names(home), std::vector<std::string>{});
}

TEST_F(FileSessionTest, HangUpDuringUploadRemovesThePartialFile) {
  Phone phone(shared, shell);
  phone.open();
  phone.send(MessageKind::Upload, upload_payload(home.string(), "cut.bin", 100));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, "0123456789");
  phone.hang_up();
  // Hanging up mid-upload also removes the partial file.
  EXPECT_FALSE(phone.finish());
  EXPECT_EQ(folder_names(home), std::vector<std::string>{});
}

// A file written at the target name while data is still coming in is kept, and the upload takes
// "report (1).pdf". The final name is therefore settled when the upload ends, not when it starts.
TEST_F(FileSessionTest, NameTakenDuringUploadIsNeverReplaced) {
  Phone phone(shared, shell);
  phone.open();
  phone.send(MessageKind::Upload, upload_payload(home.string(), "report.pdf", 3));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  send_data(phone, "new");
  write_file(home / "report.pdf", "someone else's");
  phone.send(MessageKind::FileData);
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  EXPECT_EQ(read_file(home / "report.pdf"), "someone else's");
  EXPECT_EQ(read_file(home / "report (1).pdf"), "new");
  EXPECT_EQ(folder_names(home), (std::vector<std::string>{"report (1).pdf", "report.pdf"}));
}

// The leftover partial file does not stop the first upload from using that path; the loop waits
// until it holds the first upload's six bytes. The second upload of the same name, though it
// finishes first, is stored as "photo (1).jpg". At the end no partial file remains.
TEST_F(FileSessionTest, StalePartialFileDoesNotBlockAndConcurrentUploadsDoNotShareOne) {
  write_file(home / "photo.jpg.lanternfig-part", "left over from a crash");
  Phone first(shared, shell);
  Phone second(shared, shell);
  first.open();
  second.open();
  first.send(MessageKind::Upload, upload_payload(home.string(), "photo.jpg", 6));
  EXPECT_EQ(first.reply(), FileStatus::FileOk);
  send_data(first, "first!");
  // The second upload of the same name starts while the first still holds its partial file.
  for (int i = 0; i < 200 && fs::file_size(home / "photo.jpg.lanternfig-part") != 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  second.send(MessageKind::Upload, upload_payload(home.string(), "photo.jpg", 7));
  EXPECT_EQ(second.reply(), FileStatus::FileOk);
  send_data(second, "second!");
  second.send(MessageKind::FileData);
  EXPECT_EQ(second.reply(), FileStatus::FileOk);
  first.send(MessageKind::FileData);
  EXPECT_EQ(first.reply(), FileStatus::FileOk);
  EXPECT_EQ(read_file(home / "photo.jpg"), "first!");
  EXPECT_EQ(read_file(home / "photo (1).jpg"), "second!");
  EXPECT_EQ(folder_names(home), (std::vector<std::string>{"photo (1).jpg", "photo.jpg"}));
}

TEST_F(FileSessionTest, RenameStatuses) {
  write_file(home / "a.txt", "a");
  write_file(home / "b.txt", "b");
  fs::create_directory(home / "dir");
  fs::create_directories(FileTestEnvironment::base() / "outside");
  write_file(FileTestEnvironment::base() / "outside" / "o.txt", "o");
  fs::create_symlink(FileTestEnvironment::base() / "outside" / "o.txt", home / "out-link");
  Phone phone(shared, shell);
  phone.open();
  // Missing, outside and linked-out sources give FileNotFound. Slash or backslash in the new name
  // gives FileBadName, and renaming the home root gives FileNotAllowed. A taken name, even the
  // file's own, gives FileExists. The new name is trimmed, and folders can be renamed too.
  const std::tuple<std::string, std::string, int> cases[] = {
      {in_home("missing"), "x", FileStatus::FileNotFound},
      {(FileTestEnvironment::base() / "outside" / "o.txt").string(), "x", FileStatus::FileNotFound},
      {in_home("out-link"), "x", FileStatus::FileNotFound},
      {in_home("a.txt"), "bad/name", FileStatus::FileBadName},
      {in_home("a.txt"), "bad\\name", FileStatus::FileBadName},
      {home.string(), "renamed-home", FileStatus::FileNotAllowed},
      {in_home("a.txt"), "b.txt", FileStatus::FileExists},
      {in_home("a.txt"), "a.txt", FileStatus::FileExists},
      {in_home("a.txt"), "  c.txt  ", FileStatus::FileOk},
      {in_home("dir"), "folder", FileStatus::FileOk},
  };
  for (const auto& [path, name, status] : cases) {
    phone.send(MessageKind::Rename, fields({path, name}));
    EXPECT_EQ(phone.reply(), status) << path << " -> " << name;
  }
  EXPECT_EQ(folder_names(home), (std::vector<std::string>{"b.txt", "c.txt", "folder", "out-link"}));
  EXPECT_EQ(read_file(home / "b.txt"), "b");
  EXPECT_EQ(read_file(home / "c.txt"), "a");
  // The link target outside home is left untouched.
  EXPECT_EQ(folder_names(FileTestEnvironment::base() / "outside"), std::vector<std::string>{"o.txt"});
}

TEST_F(FileSessionTest, CreateFolderStatuses) {
  write_file(home / "file", "f");
  fs::create_directories(FileTestEnvironment::base() / "outside2");
  Phone phone(shared, shell);
  phone.open();
  // A parent that is outside, missing or a file gives FileNotAllowed. A backslash gives
  // FileBadName. A name taken by a file, or already created, gives FileExists, and the new name is
  // trimmed.
  const std::tuple<std::string, std::string, int> cases[] = {
      {(FileTestEnvironment::base() / "outside2").string(), "x", FileStatus::FileNotAllowed},
      {in_home("missing"), "x", FileStatus::FileNotAllowed},
      {in_home("file"), "x", FileStatus::FileNotAllowed},
      {home.string(), "back\\slash", FileStatus::FileBadName},
      {home.string(), "file", FileStatus::FileExists},
      {home.string(), "  New folder ", FileStatus::FileOk},
      {home.string(), "New folder", FileStatus::FileExists},
  };
  for (const auto& [parent, name, status] : cases) {
    phone.send(MessageKind::CreateFolder, fields({parent, name}));
    EXPECT_EQ(phone.reply(), status) << parent << " / " << name;
  }
  EXPECT_TRUE(fs::is_directory(home / "New folder"));
  EXPECT_TRUE(fs::is_empty(FileTestEnvironment::base() / "outside2"));
}

TEST_F(FileSessionTest, OpenAndDeleteThroughTheShell) {
  write_file(home / "doc.txt", "d");
  fs::create_directories(FileTestEnvironment::base() / "outside3");
  fs::create_directory_symlink(FileTestEnvironment::base() / "outside3", home / "out");
  Phone phone(shared, shell);
  phone.open();
  allow(shared, true, true);
  phone.send(MessageKind::OpenOnPc, str_field(in_home("doc.txt")));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  // With the disk shared, deleting a root itself, whether home or "/", is refused.
  phone.send(MessageKind::Delete, str_field(home.string()));
  EXPECT_EQ(phone.reply(), FileStatus::FileNotAllowed);
  phone.send(MessageKind::Delete, str_field("/"));
  EXPECT_EQ(phone.reply(), FileStatus::FileNotAllowed);
  allow(shared, true, false);
  // Without the disk shared, a link to an outside folder and /etc/passwd both give FileNotFound
  // for opening and deleting alike.
  for (uint8_t kind : {MessageKind::OpenOnPc, MessageKind::Delete}) {
    phone.send(kind, str_field(in_home("out")));
    EXPECT_EQ(phone.reply(), FileStatus::FileNotFound);
    phone.send(kind, str_field("/etc/passwd"));
    EXPECT_EQ(phone.reply(), FileStatus::FileNotFound);
  }
  phone.send(MessageKind::Delete, str_field(in_home("doc.txt")));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  // The recording shell leaves doc.txt in place, so it is still found. With answer set to false,
  // the shell is still called but the request reports FileFailed.
  shell.answer = false;
  phone.send(MessageKind::OpenOnPc, str_field(in_home("doc.txt")));
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::Delete, str_field(in_home("doc.txt")));
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::Bye);
  ASSERT_TRUE(phone.finish());
  EXPECT_EQ(shell.opened, (std::vector<fs::path>{home / "doc.txt", home / "doc.txt"}));
  EXPECT_EQ(shell.trashed, (std::vector<fs::path>{home / "doc.txt", home / "doc.txt"}));
  auto log = log_of(shared);
  // The open line plus the one trash that succeeded; opening on the PC adds no log line.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1],
            expected_line("«Pixel» mandó a la papelera doc.txt", "“Pixel” moved doc.txt to the Recycle Bin"));
}

}  // namespace
}  // namespace lf
