#pragma once
// A private PulseAudio server for one test, with its own runtime and home folders. While it lives, this
// process's environment points the sound client (and pactl/pacat children) at it, never at the user's
// own server or home.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lf::test {

class PulseServer {
 public:
  // Starts `pulseaudio` with a null sink per entry of `sinks` ("name format rate channels", e.g.
  // "lftest float32le 48000 2"), makes the first one the default and waits until the server answers.
  explicit PulseServer(const std::vector<std::string>& sinks);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool ok() const { return ok_; }
  // Why the server could not be started (with its log), when !ok().
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // Ends the server, as a sound server that goes away.
  void stop();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string failure_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

// Points the sound client at a socket where no server listens, with a private home, while it lives.
class NoPulseServer {
 public:
  NoPulseServer();
  ~NoPulseServer();
  NoPulseServer(const NoPulseServer&) = delete;
  NoPulseServer& operator=(const NoPulseServer&) = delete;

 private:
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

// Runs a program with this process's environment and waits for it; its output is discarded.
int run_quiet(const std::vector<std::string>& argv);

// Starts a program with its standard input fed from a pipe; returns the pid and the pipe's write end.
struct PipedChild {
  pid_t pid = -1;
  int input = -1;
};
PipedChild start_piped(const std::vector<std::string>& argv);
void end_child(PipedChild& child);

}  // namespace lf::test
