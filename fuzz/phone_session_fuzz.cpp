// The phone's side of a connection, as raw bytes, into the whole session: frames, pairing,
// input, the pad, power, screen and file mode. Input and the pad go to the recording doubles;
// power and screen are off in the configuration and PATH is empty, so nothing real is started.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_env.h"
#include "input/gamepad.h"
#include "input/input_state.h"
#include "net/connection_context.h"
#include "net/phone_session.h"
#include "platform/recording_gamepad_bus.h"
#include "platform/recording_input.h"
#include "store/secrets.h"
#include "store/shared_state.h"
#include "store/uuid.h"
#include "support/memory_stream.h"

namespace {

// What the seed corpus uses: the paired phone's id and token, the PIN and the QR secret.
constexpr lf::Uuid kPhone = {0xa1, 0xb2, 0xc3, 0xd4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<uint8_t, 32> kToken = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<uint8_t, 16> kQr = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void fill_state(lf::SharedState& shared) {
  shared.fingerprint = std::string(64, 'a');
  shared.port = 47800;
  lf::PairingState& s = shared.state;
  s.config_dir = lf::fuzz::base() / "config";
  s.config.server_id = "00112233-4455-6677-8899-aabbccddeeff";
  s.config.device_name = "Fuzz";
  s.config.allow_power = false;
  s.config.allow_screen = false;
  s.config.allow_files = true;
  s.config.files_whole_disk = false;
  s.config.paired_devices.push_back({lf::format_uuid(kPhone), "Phone", lf::sha256_hex(kToken), 100, 200});
  s.pin = "123456";
  s.pin_created = s.qr_created = lf::MonoClock::now();
  s.qr_secret = kQr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lf::fuzz::reset_home();
  lf::SharedState shared;
  fill_state(shared);
  lf::RecordingInput input;
  lf::RecordingGamepadBus bus;
  lf::set_gamepad_bus_opener(bus.opener());
  lf::ConnectionContext context;
  context.input = lf::make_input_state(input);
  lf::MemoryStream stream(std::vector<uint8_t>(data, data + size));
  (void)lf::phone_session(stream, shared, context, 1);
  context.release();
  lf::set_gamepad_bus_opener([] { return nullptr; });  // never the system's bus
  lf::fuzz::check_frames(stream.written());
  lf::fuzz::check_outside_untouched();
  return 0;
}
