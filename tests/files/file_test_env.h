#pragma once
// Temporary HOME / XDG folders for file-service tests, and a phone driving file_session.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_service.h"
#include "protocol/frame.h"
#include "protocol/wire.h"
#include "store/log.h"
#include "store/shared_state.h"
#include "support/socket_pair_stream.h"

namespace lf::test {

namespace fs = std::filesystem;

// Registers the test MIME type application/x-lanternfig-test (*.lftest) under `data_home`, with a
// default application that writes the opened path to `marker`. False when the MIME database
// cannot be built (update-mime-database missing).
inline bool register_open_handler(const fs::path& data_home, const fs::path& marker) {
  fs::create_directories(data_home / "mime" / "packages");
  fs::create_directories(data_home / "applications");
  std::ofstream(data_home / "mime" / "packages" / "lanternfig-test.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
         "  <mime-type type=\"application/x-lanternfig-test\">\n"
         "    <comment>Lanternfig test</comment>\n"
         "    <glob pattern=\"*.lftest\"/>\n"
         "  </mime-type>\n"
         "</mime-info>\n";
  const fs::path script = data_home / "lanternfig-test-handler.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".tmp' && mv '"
                        << marker.string() << ".tmp' '" << marker.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(data_home / "applications" / "lanternfig-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Lanternfig test\nExec=" << script.string()
      << " %f\nMimeType=application/x-lanternfig-test;\nNoDisplay=true\n";
  // What update-desktop-database would write: GIO looks handlers up here.
  std::ofstream(data_home / "applications" / "mimeinfo.cache")
      << "[MIME Cache]\napplication/x-lanternfig-test=lanternfig-test.desktop;\n";
  const std::string command = "update-mime-database '" + (data_home / "mime").string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One base folder per test process: GIO remembers the home and data folders it saw first,
// so XDG_DATA_HOME stays put while each test gets a fresh HOME inside the base.
class FileTestEnvironment : public ::testing::Environment {
 public:
  static fs::path base() { return base_; }
  static fs::path data_home() { return base_ / "data"; }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lf-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    for (const char* sub : {"data", "config", "sysdata", "home"}) fs::create_directories(base_ / sub);
    ::setenv("HOME", (base_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
    // No system applications or MIME data: only what a test registers is seen.
    ::setenv("XDG_DATA_DIRS", (base_ / "sysdata").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (base_ / "no-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    register_test_handler();
  }

  // A test MIME type (*.lftest) whose default application writes the opened path to a marker file.
  static bool handler_ready() { return handler_ready_; }
  static fs::path opened_marker() { return base_ / "opened"; }
  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

 private:
  static void register_test_handler() {
    handler_ready_ = register_open_handler(data_home(), opened_marker());
  }

  static inline fs::path base_;
  static inline bool handler_ready_ = false;
};

// A fresh home folder for one test, set as HOME.
inline fs::path fresh_home() {
  static std::atomic<int> counter{0};
  const fs::path home = FileTestEnvironment::base() / ("home-" + std::to_string(++counter));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  return home;
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<uint8_t> str_field(std::string_view s) {
  WireWriter w;
  w.u16(static_cast<uint16_t>(s.size())).text(s);
  return w.take();
}

inline std::vector<uint8_t> fields(std::initializer_list<std::string_view> strings) {
  WireWriter w;
  for (auto s : strings) w.u16(static_cast<uint16_t>(s.size())).text(s);
  return w.take();
}

inline std::vector<uint8_t> upload_payload(std::string_view folder, std::string_view name, uint64_t size) {
  auto p = fields({folder, name});
  WireWriter w;
  w.bytes(p).u64(size);
  return w.take();
}

// A shell that records what it was asked and answers as told.
class RecordingShell final : public platform::DesktopShell {
 public:
  bool open_with_default_app(const fs::path& path) override {
    opened.push_back(path);
    return answer;
  }
  bool move_to_trash(const fs::path& path) override {
    trashed.push_back(path);
    return answer;
  }
  std::vector<fs::path> opened, trashed;
  bool answer = true;
};

// file_session on a thread, the test as the phone on the other end of a socket pair.
class Phone {
 public:
  explicit Phone(SharedState& shared, platform::DesktopShell& shell,
                 std::chrono::milliseconds server_timeout = std::chrono::seconds(10))
      : pair_(make_socket_pair()) {
    pair_.first.set_read_timeout(std::chrono::seconds(10));
    pair_.second.set_read_timeout(server_timeout);
    server_ = std::thread([this, &shared, &shell] {
      result_ = run_file_session(pair_.second, shared, "Pixel", shell);
      pair_.second.close();  // as the connection thread does when the session ends
    });
  }
  ~Phone() {
    pair_.first.close();
    if (server_.joinable()) server_.join();
  }

  void send(uint8_t kind, std::span<const uint8_t> payload = {}) {
    ASSERT_TRUE(write_frame(pair_.first, kind, payload).has_value());
  }
  Frame next() {
    auto f = read_frame(pair_.first);
    EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().text);
    return f ? *f : Frame{};
  }
  // The status of the next frame, which must be a FileReply.
  int reply() {
    Frame f = next();
    EXPECT_EQ(f.kind, MessageKind::FileReply);
    EXPECT_EQ(f.payload.size(), 1u);
    return f.payload.empty() ? -1 : f.payload[0];
  }
  // The first reply of file mode, FileOk when files are allowed.
  void open() { EXPECT_EQ(reply(), FileStatus::FileOk); }
  // Waits for the session to end and gives its result.
  Result<void> finish() {
    server_.join();
    return result_;
  }
  // True when the PC closed its end with nothing more sent.
  bool closed_by_pc() {
    uint8_t b;
    auto n = pair_.first.read_some(std::span(&b, 1));
    return n && *n == 0;
  }
  void hang_up() { pair_.first.close(); }

 private:
  std::pair<SocketPairStream, SocketPairStream> pair_;
  std::thread server_;
  Result<void> result_;
};

inline std::vector<std::string> log_of(SharedState& shared) {
  std::lock_guard lock(shared.log_lock);
  return {shared.log_lines.begin(), shared.log_lines.end()};
}

inline void allow(SharedState& shared, bool files, bool whole_disk = false) {
  std::lock_guard lock(shared.state_lock);
  shared.state.config.allow_files = files;
  shared.state.config.files_whole_disk = whole_disk;
}

}  // namespace lf::test
