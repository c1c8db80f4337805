// File mode end to end: the real server binary, the phone-side TLS client, a temporary HOME.
#include <gtest/gtest.h>

#include <thread>

#include "file_test_env.h"
#include "support/paired_phone.h"
#include "support/phone_client.h"
#include "support/server_process.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;

// A fixed 16-byte device id, used for the one phone that every server here pairs.
constexpr DeviceId kPhone = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A headless server on a free port; its phone is paired and in file mode.
struct FilesServer {
  // XDG_DATA_DIRS points at an empty folder so the server sees no system MIME data or
  // applications, only handlers a test registers. EXPECT is used rather than ASSERT because this
  // is a constructor.
  explicit FilesServer(std::string extra_config = "", ServerOptions options = {}) : port(free_tcp_port()) {
    home.write_config(port, extra_config);
    options.env.emplace_back("XDG_DATA_DIRS", (home.root() / "sysdata").string());
    // The process is kept in an optional so it is started only after the config and the
    // environment are ready.
    process.emplace(home, std::move(options));
    EXPECT_TRUE(process->wait_for_line("PIN:"));
    EXPECT_TRUE(wait_for_listener(port));
  }

  // Connects, pairs by PIN and sends OpenFiles; gives the phone and the first status.
  std::pair<PhoneClient, int> open_files() {
    PhoneClient phone = connect_paired(port, *process, kPhone, "Pixel");
    auto opened = phone.request(raw(MessageKind::OpenFiles));
    EXPECT_TRUE(opened && opened->kind == MessageKind::FileReply && opened->payload.size() == 1);
    // The status is -1 when there is no reply or the payload is empty, so comparisons fail instead
    // of reading out of range.
    const int status = opened && !opened->payload.empty() ? opened->payload[0] : -1;
    return {std::move(phone), status};
  }

  ServerHome home;
  uint16_t port;
  std::optional<ServerProcess> process;
};

// Sends one frame and waits for one reply. On error it gives an empty Frame, so the following
// expectations fail rather than dereference.
Frame request(PhoneClient& phone, uint8_t kind, const std::vector<uint8_t>& payload) {
  auto reply = phone.request(raw(kind, payload));
  EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
  return reply ? *reply : Frame{};
}

int status_of(const Frame& f) {
  return f.payload.empty() ? -1 : f.payload[0];
}

// The payload holds two leading bytes, status and then the more-frames flag. Each entry after them
// is a u8, two u64s, a u16 length and the name. min(2, size) keeps a short payload from being cut
// out of range.
std::vector<std::string> listing_names(const Frame& f) {
  std::vector<std::string> names;
  WireReader r(std::span(f.payload).subspan(std::min<size_t>(2, f.payload.size())));
  while (r.remaining() > 0) {
    r.u8(), r.u64(), r.u64();
    auto b = *r.bytes(*r.u16());
    names.emplace_back(b.begin(), b.end());
  }
  return names;
}

TEST(FilesBinary, TurnedOffAndRootsListingWithAndWithoutWholeDisk) {
  {
    // With files turned off, the first reply is FilesTurnedOff and the server then closes the
    // connection.
    FilesServer server("allow_files = false\n");
    auto [phone, status] = server.open_files();
    EXPECT_EQ(status, FileStatus::FilesTurnedOff);
    EXPECT_TRUE(phone.closed_by_server());
  }
  for (bool whole_disk : {false, true}) {
    // The run with every drive shared also speaks Spanish.
    ServerOptions options;
    // The log line checked below follows LANTERNFIG_LANG.
    if (whole_disk) options.env.emplace_back("LANTERNFIG_LANG", "es");
    FilesServer server(whole_disk ? "files_whole_disk = true\n" : "", options);
    auto [phone, status] = server.open_files();
    ASSERT_EQ(status, FileStatus::FileOk);
    EXPECT_TRUE(server.process->wait_for_line(whole_disk ? "«Pixel» abrió los archivos del PC"
                                                         : "“Pixel” opened this PC’s files"));
    const std::string home = server.home.home().string();
    WireWriter expected;
    // An empty path asks for the roots. The reply is status 0 and flag 0, then the home entry with
    // byte 7, then, only with the whole disk shared, "/" with byte 3.
    expected.u8(0).u8(0).u8(7).u64(0).u64(0).u16(static_cast<uint16_t>(home.size())).text(home);
    if (whole_disk) expected.u8(3).u64(0).u64(0).u16(1).text("/");
    Frame f = request(phone, MessageKind::ListFolder, str_field(""));
    EXPECT_EQ(f.kind, MessageKind::Listing);
    EXPECT_EQ(f.payload, expected.buffer()) << "whole disk " << whole_disk;
    EXPECT_TRUE(phone.send(bye()));
    EXPECT_TRUE(phone.closed_by_server());
  }
}

TEST(FilesBinary, ListingOrderFramesAndEscapesRefused) {
  FilesServer server;
  const fs::path home = server.home.home();
  for (const char* n : {"Zeta", "alpha", "Beta"}) write_file(home / n, n);
  fs::create_directory(home / "docs");
  fs::create_directory(home / "many");
  // 500 entries are more than one frame can hold, so the listing must be split.
  for (int i = 0; i < 500; ++i) write_file(home / "many" / std::string("n").append(std::to_string(i)), "");
  // Both links lead outside home: one to a system folder and one to a file beside home.
  fs::create_directory_symlink("/etc", home / "etc-link");
  write_file(server.home.root() / "outside.txt", "secret");
  fs::create_symlink(server.home.root() / "outside.txt", home / "outside-link");
  auto [phone, status] = server.open_files();
  ASSERT_EQ(status, FileStatus::FileOk);

  Frame f = request(phone, MessageKind::ListFolder, str_field(home.string()));
  // Folders come first. After them, files sort without regard to case, and the symlinks sort among
  // the files even when they point at a folder.
  EXPECT_EQ(listing_names(f),
            (std::vector<std::string>{"docs", "many", "alpha", "Beta", "etc-link", "outside-link", "Zeta"}));

  // The request is sent without waiting, because its answer spans several frames.
  ASSERT_TRUE(phone.send(raw(MessageKind::ListFolder, str_field((home / "many").string()))));
  size_t frames = 0, entries = 0;
  for (bool more = true; more;) {
    auto g = phone.receive();
    ASSERT_TRUE(g);
    ASSERT_EQ(g->kind, MessageKind::Listing);
    EXPECT_LE(g->payload.size(), kMaxPayload);
    // A second payload byte of 1 means another Listing frame follows.
    more = g->payload.at(1) == 1;
    if (more) {
      // Every frame before the last must carry at least 3800 bytes of entries, so the split does
      // not leave frames nearly empty.
      EXPECT_GE(g->payload.size() - 2, 3800u);
    }
    entries += listing_names(*g).size();
    ++frames;
  }
  EXPECT_GT(frames, 1u);
  EXPECT_EQ(entries, 500u);

  // A refused listing is just the status byte followed by 0. Climbing out with "..", an absolute
  // path outside, or a link out of home all answer FileNotAllowed.
  const std::pair<std::string, int> listings[] = {
      {(home / "missing").string(), FileStatus::FileNotFound},
      {(home / ".." / ".." / ".." / "etc").string(), FileStatus::FileNotAllowed},
      {"/etc", FileStatus::FileNotAllowed},
      {(home / "etc-link").string(), FileStatus::FileNotAllowed},
  };
  for (const auto& [path, want] : listings) {
    Frame g = request(phone, MessageKind::ListFolder, str_field(path));
    EXPECT_EQ(g.payload, (std::vector<uint8_t>{static_cast<uint8_t>(want), 0})) << path;
  }
  // Downloads outside home, directly or through a link, answer FileNotFound in a DownloadHeader.
  for (const std::string& path : {(home / "outside-link").string(), (home / "etc-link" / "passwd").string(),
                                  std::string("/etc/passwd"), (home / ".." / "outside.txt").string()}) {
    Frame g = request(phone, MessageKind::Download, str_field(path));
    EXPECT_EQ(g.kind, MessageKind::DownloadHeader);
    EXPECT_EQ(status_of(g), FileStatus::FileNotFound) << path;
  }
  EXPECT_EQ(
      status_of(request(phone, MessageKind::Upload, upload_payload((home / "etc-link").string(), "x", 1))),
      FileStatus::FileNotAllowed);
  EXPECT_EQ(status_of(request(phone, MessageKind::Rename, fields({(home / "outside-link").string(), "y"}))),
            FileStatus::FileNotFound);
  EXPECT_EQ(status_of(request(phone, MessageKind::Delete, str_field((home / "outside-link").string()))),
            FileStatus::FileNotFound);
  EXPECT_EQ(status_of(request(phone, MessageKind::CreateFolder, fields({"/etc", "x"}))),
            FileStatus::FileNotAllowed);
  // After all these refused operations, nothing outside home has been changed.
  EXPECT_EQ(read_file(server.home.root() / "outside.txt"), "secret");
  EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST(FilesBinary, DownloadUploadRoundTripRenameAndTrash) {
  FilesServer server;
  const fs::path home = server.home.home();
  std::string content(10000, '\0');
  // The pattern i*13+1 makes chunks that are lost or reordered show up in the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 1);
  write_file(home / "data.bin", content);
  write_file(home / "report.pdf", "one");
  write_file(home / "report (1).pdf", "two");
  auto [phone, status] = server.open_files();
  ASSERT_EQ(status, FileStatus::FileOk);

  Frame header = request(phone, MessageKind::Download, str_field((home / "data.bin").string()));
  // The header is status 0 followed by the size as a little-endian u64: 10000 is 0x2710, so the
  // bytes are 0x10, 0x27.
  EXPECT_EQ(header.payload, (std::vector<uint8_t>{0, 0x10, 0x27, 0, 0, 0, 0, 0, 0}));
  std::string got;
  std::vector<size_t> sizes;
  for (;;) {
    auto d = phone.receive();
    ASSERT_TRUE(d && d->kind == MessageKind::FileData);
    sizes.push_back(d->payload.size());
    if (d->payload.empty()) break;
    got.append(d->payload.begin(), d->payload.end());
  }
  // Data comes in 4000-byte chunks. A 2000-byte remainder follows, and an empty frame closes the
  // download.
  EXPECT_EQ(sizes, (std::vector<size_t>{4000, 4000, 2000, 0}));
  EXPECT_EQ(got, content);
  EXPECT_TRUE(server.process->wait_for_line("“Pixel” downloaded data.bin"));

  // Upload what was downloaded under a taken name.
  EXPECT_EQ(
      status_of(request(phone, MessageKind::Upload, upload_payload(home.string(), "report.pdf", got.size()))),
      FileStatus::FileOk);
  // The name report.pdf and report (1).pdf are both taken, so the upload is stored as report
  // (2).pdf.
  for (size_t at = 0; at < got.size(); at += 4000) {
    const auto piece = std::string_view(got).substr(at, 4000);
    ASSERT_TRUE(phone.send(raw(MessageKind::FileData, std::vector<uint8_t>(piece.begin(), piece.end()))));
  }
  // An empty FileData ends the upload and is answered with the final status.
  EXPECT_EQ(status_of(request(phone, MessageKind::FileData, {})), FileStatus::FileOk);
  EXPECT_EQ(read_file(home / "report (2).pdf"), content);
  EXPECT_TRUE(server.process->wait_for_line("“Pixel” uploaded report (2).pdf"));

  // A short upload leaves nothing behind.
  EXPECT_EQ(status_of(request(phone, MessageKind::Upload, upload_payload(home.string(), "short.bin", 100))),
            FileStatus::FileOk);
  ASSERT_TRUE(phone.send(raw(MessageKind::FileData, Bytes(60, 'x'))));
  // The file was declared as 100 bytes but only 60 arrived. The upload fails, and the listing
  // below shows no partial file was kept.
  EXPECT_EQ(status_of(request(phone, MessageKind::FileData, {})), FileStatus::FileFailed);
  EXPECT_EQ(folder_names(home),
            (std::vector<std::string>{"data.bin", "report (1).pdf", "report (2).pdf", "report.pdf"}));

  EXPECT_EQ(status_of(request(phone, MessageKind::Rename,
                              fields({(home / "report.pdf").string(), "report (1).pdf"}))),
            FileStatus::FileExists);
  // The spaces around the new name are trimmed, so the delete below finds final.pdf.
  EXPECT_EQ(
      status_of(request(phone, MessageKind::Rename, fields({(home / "report.pdf").string(), " final.pdf "}))),
      FileStatus::FileOk);
  EXPECT_EQ(status_of(request(phone, MessageKind::CreateFolder, fields({home.string(), "Photos"}))),
            FileStatus::FileOk);
  EXPECT_EQ(status_of(request(phone, MessageKind::CreateFolder, fields({home.string(), "Photos"}))),
            FileStatus::FileExists);

  EXPECT_EQ(status_of(request(phone, MessageKind::Delete, str_field((home / "final.pdf").string()))),
            FileStatus::FileOk);
  // Home itself cannot be deleted.
  EXPECT_EQ(status_of(request(phone, MessageKind::Delete, str_field(home.string()))),
            FileStatus::FileNotAllowed);
  EXPECT_TRUE(server.process->wait_for_line("“Pixel” moved final.pdf to the Recycle Bin"));
  // The trash is under the server's own data home, in the freedesktop layout.
  const fs::path trash = server.home.data_home() / "Trash";
  EXPECT_EQ(read_file(trash / "files" / "final.pdf"), "one");
  const std::string info = read_file(trash / "info" / "final.pdf.trashinfo");
  EXPECT_NE(info.find("Path="), std::string::npos);
  EXPECT_FALSE(fs::exists(home / "final.pdf"));
  EXPECT_TRUE(phone.send(bye()));
  EXPECT_TRUE(phone.closed_by_server());
}

TEST(FilesBinary, OpenOnPcUsesTheDefaultApplication) {
  FilesServer server;
  const fs::path marker = server.home.root() / "opened";
  // The handler is registered under the server's data home after the server has started. A skip
  // follows when the MIME database cannot be built.
  if (!register_open_handler(server.home.data_home(), marker))
    GTEST_SKIP() << "update-mime-database (shared-mime-info) is missing";
  const fs::path home = server.home.home();
  write_file(home / "talk.lftest", "slides");
  write_file(home / "notes.nohandler", "plain");
  auto [phone, status] = server.open_files();
  ASSERT_EQ(status, FileStatus::FileOk);
  EXPECT_EQ(status_of(request(phone, MessageKind::OpenOnPc, str_field((home / "talk.lftest").string()))),
            FileStatus::FileOk);
  EXPECT_EQ(status_of(request(phone, MessageKind::OpenOnPc, str_field((home / "notes.nohandler").string()))),
            FileStatus::FileFailed);
  EXPECT_EQ(status_of(request(phone, MessageKind::OpenOnPc, str_field("/etc/hostname"))),
            FileStatus::FileNotFound);
  // The handler runs after the reply has been sent, so this polls for the marker for up to 5 s.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(marker), (home / "talk.lftest").string());
}

}  // namespace
}  // namespace lf
