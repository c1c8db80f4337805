#pragma once
// A private Xvfb server for one test, on a display number derived from the pid.

#include <sys/types.h>

#include <string>

namespace lf {

class XvfbDisplay {
 public:
  // Starts `Xvfb :N -noreset -screen 0 <screen>` and waits until it takes connections.
  explicit XvfbDisplay(const std::string& screen = "1920x1080x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  // ":N"
  const std::string& name() const { return name_; }
  // Runs a shell command with DISPLAY set to this server; returns its exit status.
  int run(const std::string& command) const;
  // Ends the server, as a display that goes away.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace lf
