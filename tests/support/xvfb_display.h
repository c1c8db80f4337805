#pragma once
// The tests' one Xvfb launcher: a private server on a free display number derived from the pid,
// ready once it reports its number through -displayfd.

#include <sys/types.h>

#include <string>
#include <vector>

namespace lf {

class XvfbDisplay {
 public:
  // Starts `Xvfb :N -noreset -nolisten tcp -screen 0 <screen> <extra...>` and waits until it
  // takes connections. It also ends when the thread that started it ends.
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24",
                       const std::vector<std::string>& extra = {});
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  bool running() const { return ok(); }
  // ":N"
  const std::string& name() const { return name_; }
  // Runs a shell command with DISPLAY set to this server; returns its exit status.
  int run(const std::string& command) const;
  // Ends the server, as a display that goes away.
  void stop();
  // Ends it at once (SIGKILL), as a server that crashes.
  void kill();
  // Starts it again on the same display number.
  bool restart(const std::string& screen = "1920x1080x24", const std::vector<std::string>& extra = {});

 private:
  bool start(int number, const std::string& screen, const std::vector<std::string>& extra);
  void end(int signal);

  pid_t pid_ = -1;
  int number_ = -1;
  std::string name_;
};

}  // namespace lf
