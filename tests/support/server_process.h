#pragma once
// Runs the real lanternfig-server for end-to-end tests, with a private home and free ports.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace lf::test {

// A TCP port that was free a moment ago (bound to port 0 and released).
uint16_t free_tcp_port();

// Waits until some process listens on TCP port `port` (seen in /proc/net/tcp, so no
// connection is made). The banner comes before the bind, so tests wait for this first.
bool wait_for_listener(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// HOME, XDG_CONFIG_HOME and XDG_DATA_HOME of one server run, all under one temporary folder.
class ServerHome {
 public:
  ServerHome();
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path config_home() const { return root() / "config"; }
  std::filesystem::path data_home() const { return root() / "data"; }
  // Where the server keeps config.toml, cert.der and key.der.
  std::filesystem::path config_dir() const { return config_home() / "lanternfig"; }
  // Writes a config.toml holding the required keys and `extra` lines after them.
  void write_config(uint16_t port, std::string_view extra = "", std::string_view device_name = "test-pc",
                    std::string_view server_id = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b") const;

 private:
  TempDir dir_;
};

struct ServerOptions {
  std::vector<std::string> args{"--headless"};
  // Added to (or replacing in) the server's environment. Preset: HOME and XDG folders of the
  // home, PATH, LANG=C.UTF-8, LANTERNFIG_LANG=en, COMPUTERNAME=test-pc, a missing language
  // file, the sanitizer options and a session bus address where no bus listens. DISPLAY is not
  // passed unless given here.
  std::vector<std::pair<std::string, std::string>> env;
  // Names to drop from the preset environment (e.g. "LANTERNFIG_LANG").
  std::vector<std::string> unset;
  // Standard output is a pipe whose reading end is already gone.
  bool closed_stdout = false;
};

class ServerProcess {
 public:
  explicit ServerProcess(const ServerHome& home, ServerOptions options = {});
  ~ServerProcess();  // kill_now()
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output without its line feed; nothing on time-out or end.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Reads lines until one contains `needle` and returns it.
  std::optional<std::string> wait_for_line(std::string_view needle,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads whatever the server has written so far into stdout_bytes() and stderr_text().
  void drain();
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Raw standard output bytes read so far.
  const std::string& stdout_bytes() const { return out_all_; }

  // The exit code once the process has ended (-1 after a signal); nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Standard error received so far (all of it after wait_exit).
  const std::string& stderr_text() const { return err_; }

  // Kills the server's process group (the server and whatever it started) at once; after the
  // server has ended by itself, what is left of its group gets a short grace first.
  void kill_now();

 private:
  // Reads whatever is available on both pipes within `timeout`; false when nothing came.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buf_;
  std::string out_all_;
  std::string err_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
  bool group_ended_ = false;
};

}  // namespace lf::test
