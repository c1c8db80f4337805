#pragma once
// Recording stand-ins for the commands the server starts (systemctl, loginctl), put first on
// PATH so that no test ever runs the real ones.

#include <chrono>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace lf::test {

struct RecordedCommand {
  std::chrono::system_clock::time_point at;
  std::vector<std::string> argv;  // argv[0] is the command's name
};

class CommandRecorder {
 public:
  explicit CommandRecorder(const std::vector<std::string>& names = {"systemctl", "loginctl"});
  const std::filesystem::path& bin_dir() const { return bin_; }
  // PATH with the stand-ins first.
  std::string path_value() const;
  // Puts path_value() into this process's PATH until the recorder goes.
  void install();
  std::vector<RecordedCommand> commands() const;
  // Waits until at least `count` commands are recorded or the time-out passes.
  std::vector<RecordedCommand> wait_for(size_t count, std::chrono::milliseconds timeout) const;

 private:
  TempDir dir_;
  std::filesystem::path bin_;
  std::filesystem::path record_;
  ScopedEnv env_;  // last, so PATH is restored before the stand-ins are deleted
};

}  // namespace lf::test
