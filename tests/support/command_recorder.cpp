#include "support/command_recorder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace lf::test {

CommandRecorder::CommandRecorder(const std::vector<std::string>& names)
    : bin_(dir_.path() / "bin"), record_(dir_.path() / "commands.log") {
  std::filesystem::create_directories(bin_);
  for (const auto& name : names) {
    const auto script = bin_ / name;
    // One line per run: nanoseconds since the epoch, the name, each argument in brackets.
    write_file(script, "#!/bin/sh\nPATH=/usr/bin:/bin\nline=\"$(date +%s%N) " + name +
                           "\"\nfor a in \"$@\"; do line=\"$line [$a]\"; done\necho \"$line\" >> '" +
                           record_.string() + "'\n");
    chmod(script.c_str(), 0755);
  }
}

std::string CommandRecorder::path_value() const {
  const char* old = std::getenv("PATH");
  return bin_.string() + ":" + (old ? old : "/usr/bin:/bin");
}

void CommandRecorder::install() {
  // The scoped setting is undone when the recorder is destroyed.
  env_.set("PATH", path_value());
}

std::vector<RecordedCommand> CommandRecorder::commands() const {
  std::vector<RecordedCommand> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    long long ns = 0;
    std::string name;
    // Lines that do not start with a number and a name are skipped.
    if (!(words >> ns >> name)) continue;
    RecordedCommand cmd;
    // The recorded nanoseconds are converted to the system clock's own tick.
    cmd.at = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
    cmd.argv.push_back(name);
    std::string rest;
    std::getline(words, rest);
    size_t pos = 0;
    // Each bracketed part after the name becomes one argument; a part with no closing bracket ends
    // the parsing.
    while ((pos = rest.find('[', pos)) != std::string::npos) {
      const size_t end = rest.find(']', pos);
      if (end == std::string::npos) break;
      cmd.argv.push_back(rest.substr(pos + 1, end - pos - 1));
      pos = end + 1;
    }
    out.push_back(std::move(cmd));
  }
  return out;
}

std::vector<RecordedCommand> CommandRecorder::wait_for(size_t count,
                                                       std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto got = commands();
    // Returns whatever was recorded once the deadline passes, so callers must check the count
    // themselves.
    if (got.size() >= count || std::chrono::steady_clock::now() >= until) return got;
    // Polls every 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace lf::test
