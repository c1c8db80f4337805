/*
 * Implements the desktop shell with GIO behind one instance shared by the whole process.
 */
#include "platform/desktop_shell.h"

#include <gio/gio.h>

namespace lf::platform {

namespace {

class GioShell final : public DesktopShell {
 public:
  bool open_with_default_app(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    // Success comes from each call's return value; the GError detail is freed unread.
    if (error != nullptr) g_error_free(error);
    g_free(uri);
    g_object_unref(file);
    return launched != FALSE;
  }

  bool move_to_trash(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    g_object_unref(file);
    return trashed != FALSE;
  }
};

}  // namespace

DesktopShell& system_desktop_shell() {
  // A function-local static is built once, safely across threads, and returned by reference after
  // that.
  static GioShell shell;
  return shell;
}

}  // namespace lf::platform
