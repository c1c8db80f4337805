// config.toml text into the reader, and whatever it accepts back through the writer: what is
// saved must read back as the same configuration, or a save would change the owner's settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "fuzz_env.h"
#include "store/config.h"
#include "store/shared_state.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = lf::parse_config(text);
  if (parsed) {
    const std::string written = lf::config_to_toml(*parsed);
    const auto again = lf::parse_config(written);
    if (!again) fail("the written configuration does not read back");
    if (!(*again == *parsed)) fail("the written configuration reads back different");
    if (lf::config_to_toml(*again) != written) fail("writing is not stable");
  }

  // The same bytes as the file in a configuration folder: start-up's path.
  const auto dir = lf::fuzz::base() / "config";
  std::ofstream(dir / "config.toml", std::ios::binary | std::ios::trunc).write(text.data(), text.size());
  const auto loaded = lf::load_config(dir);
  if (loaded.has_value() != parsed.has_value()) fail("loading and parsing disagree");
  if (loaded && !(loaded->config == *parsed)) fail("loading and parsing give different configurations");
  return 0;
}
