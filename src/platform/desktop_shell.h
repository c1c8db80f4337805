#pragma once
// The desktop's "open with the default application" and its trash can.

#include <filesystem>

namespace lf::platform {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // True when the default application for the file or folder was started.
  virtual bool open_with_default_app(const std::filesystem::path& path) = 0;
  // True when the file or folder went to the trash; never deletes it for good.
  virtual bool move_to_trash(const std::filesystem::path& path) = 0;
};

// GIO: the default handler of the path's content type, and the freedesktop.org trash
// (the home trash under $XDG_DATA_HOME/Trash, per-mount trash folders elsewhere).
DesktopShell& system_desktop_shell();

}  // namespace lf::platform
