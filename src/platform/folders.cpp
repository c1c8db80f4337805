/*
 * Resolves the per-user folders from absolute XDG variables, falling back to paths under the home
 * folder ($HOME, then the passwd entry); app_folders joins them into the program's pair.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace lf::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // A relative or empty value counts as unset, so a value like "cfg" falls through to the
  // home-based default.
  if (!v || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> xdg_or_home(const char* name, const char* under_home) {
  if (auto p = absolute_env(name)) return p;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / under_home;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (auto h = absolute_env("HOME")) return h;
  // The size hint may be -1 when no limit is known; 16384 bytes is used then, and the buffer
  // doubles on each ERANGE.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // A passwd entry larger than the hint gets a bigger buffer.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  // Any other getpwuid_r failure ends the loop with found null, giving none.
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> config_home() {
  return xdg_or_home("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_home() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

Result<AppFolders> app_folders() {
  auto data = data_home();
  auto config = config_home();
  if (!data || !config) return fail(ErrorKind::NotFound, "no config dir");
  return AppFolders{*config / "lanternfig", *data};
}

}  // namespace lf::platform
