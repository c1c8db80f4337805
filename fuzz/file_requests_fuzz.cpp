// The phone's side of file mode, as raw bytes, against a small tree in a temporary HOME with a
// link that leads outside it. Nothing outside may change and every reply must be a whole frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/file_service.h"
#include "fuzz_env.h"
#include "platform/desktop_shell.h"
#include "store/shared_state.h"
#include "support/memory_stream.h"

namespace {

// Opens nothing and trashes nothing: the desktop is not the file service's to fuzz.
class InertShell final : public lf::platform::DesktopShell {
 public:
  bool open_with_default_app(const std::filesystem::path&) override { return true; }
  bool move_to_trash(const std::filesystem::path&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lf::fuzz::reset_home();
  lf::SharedState shared;
  shared.state.config_dir = lf::fuzz::base() / "config";
  shared.state.config.allow_files = true;
  shared.state.config.files_whole_disk = false;
  InertShell shell;
  lf::MemoryStream stream(std::vector<uint8_t>(data, data + size));
  (void)lf::run_file_session(stream, shared, "Phone", shell);
  lf::fuzz::check_frames(stream.written());
  lf::fuzz::check_outside_untouched();
  return 0;
}
