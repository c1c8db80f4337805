#include "net/phone_session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "files/file_session.h"
#include "input/gamepad_message.h"
#include "net/connection.h"
#include "net/power.h"
#include "net/screenshot.h"
#include "protocol/frame.h"
#include "protocol/hello_reply.h"
#include "protocol/server_id.h"
#include "protocol/stream_request.h"
#include "protocol/wire.h"
#include "store/config.h"
#include "store/log.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "stream/stream_session.h"

namespace lf {

namespace {

struct HelloInfo {
  std::string device_id;
  std::string name;
};

// Smallest payload each handled kind needs; -1 for kinds the session ignores.
int minimum_payload(uint8_t kind) {
  switch (kind) {
    case MessageKind::Hello: return 19;
    case MessageKind::PairPin: return 6;
    case MessageKind::PairQr: return 16;
    case MessageKind::Auth: return 32;
    case MessageKind::Ping: return 4;
    case MessageKind::Bye: return 0;
    case MessageKind::MouseMove: return 4;
    case MessageKind::MouseButton: return 2;
    case MessageKind::Scroll: return 4;
    case MessageKind::Key: return 3;
    case MessageKind::Text: return 0;
    case MessageKind::Power: return 1;
    case MessageKind::Gamepad: return 12;
    case MessageKind::Screenshot: return 5;
    case MessageKind::PointerAbsolute: return 4;
    case MessageKind::StartStream: return 8;
    case MessageKind::OpenFiles: return 0;
    default: return -1;
  }
}

bool needs_authentication(uint8_t kind) {
  switch (kind) {
    case MessageKind::MouseMove:
    case MessageKind::MouseButton:
    case MessageKind::Scroll:
    case MessageKind::Key:
    case MessageKind::Text:
    case MessageKind::Power:
    case MessageKind::Gamepad:
    case MessageKind::Screenshot:
    case MessageKind::PointerAbsolute:
    case MessageKind::StartStream:
    case MessageKind::OpenFiles: return true;
    default: return false;
  }
}

bool well_formed(const Frame& frame) {
  const int min = minimum_payload(frame.kind);
  if (min < 0) return true;
  const auto& p = frame.payload;
  if (p.size() < static_cast<size_t>(min)) return false;
  if (frame.kind == MessageKind::Hello) return p.size() >= 19u + p[18];
  if (frame.kind == MessageKind::Text) return is_valid_utf8(p);
  return true;
}

bool same_secret(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

class PhoneSession {
 public:
  PhoneSession(ByteStream& stream, SharedState& shared, InputSlot& input, uint64_t session_id)
      : stream_(stream), shared_(shared), input_(input), session_id_(session_id) {}

  Result<void> run() {
    for (;;) {
      auto frame = read_frame(stream_);
      if (!frame) return std::unexpected(frame.error());
      if (!well_formed(*frame)) return send_error(stream_, ErrorCode::Malformed, "malformed");
      auto step = handle(*frame);
      if (step) return std::move(*step);
    }
  }

 private:
  // A value ends the session with that result; nullopt reads the next frame.
  using Step = std::optional<Result<void>>;

  static Step go_on() { return std::nullopt; }
  static Step go_on_unless_failed(Result<void> written) {
    if (!written) return Step(std::move(written));
    return std::nullopt;
  }

  Step handle(const Frame& frame) {
    const uint8_t kind = frame.kind;
    const std::span<const uint8_t> p(frame.payload);
    if (needs_authentication(kind) && !authenticated_)
      return send_error(stream_, ErrorCode::NotAuthenticated, "not authenticated");
    switch (kind) {
      case MessageKind::Hello: return on_hello(p);
      case MessageKind::PairPin:
        if (!hello_) return send_error(stream_, ErrorCode::NotAuthenticated, "hello first");
        return on_pair_pin(p.first(6));
      case MessageKind::PairQr:
        if (!hello_) return send_error(stream_, ErrorCode::NotAuthenticated, "hello first");
        return on_pair_qr(p.first(16));
      case MessageKind::Auth:
        if (!hello_) return send_error(stream_, ErrorCode::PairAgain, "pair again");
        return on_auth(p.first(32));
      case MessageKind::Ping: return on_ping(p.first(4));
      case MessageKind::Bye: return Result<void>{};
      case MessageKind::MouseMove:
      case MessageKind::MouseButton:
      case MessageKind::Scroll:
      case MessageKind::Key:
      case MessageKind::Text:
      case MessageKind::PointerAbsolute: inject_input(input_, kind, p); return go_on();
      case MessageKind::Power: return go_on_unless_failed(handle_power(stream_, shared_, hello_->name, p[0]));
      case MessageKind::Gamepad:
        return go_on_unless_failed(handle_gamepad(stream_, shared_, hello_->name, pad_, p));
      case MessageKind::Screenshot: {
        WireReader r(p);
        ScreenshotRequest req{*r.u16(), *r.u16(), *r.u8()};
        return go_on_unless_failed(handle_screenshot(stream_, shared_, req, hello_->name, shot_counter_));
      }
      case MessageKind::StartStream:
        return stream_session(stream_, shared_, hello_->name, *parse_stream_request(p));
      case MessageKind::OpenFiles: return file_session(stream_, shared_, hello_->name);
      default: return go_on();
    }
  }

  Step on_hello(std::span<const uint8_t> p) {
    WireReader r(p);
    if (*r.u16() != 1) return send_error(stream_, ErrorCode::UnsupportedVersion, "unsupported version");
    const auto id = r.bytes(16);
    const uint8_t n = *r.u8();
    Uuid id_bytes{};
    std::copy(id->begin(), id->end(), id_bytes.begin());
    HelloInfo hello{format_uuid(id_bytes), utf8_lossy(*r.bytes(n))};

    std::string pin;
    Uuid server_id{};
    std::string device_name;
    bool paired = false;
    {
      std::lock_guard lock(shared_.state_lock);
      pin = current_pin(shared_.state).pin;
      const Config& config = shared_.state.config;
      server_id = server_id_bytes(config.server_id);
      device_name = config.device_name;
      for (const auto& device : config.paired_devices)
        if (device.device_id == hello.device_id) paired = true;
    }
    const std::string fp = short_fingerprint(shared_.fingerprint);
    const auto say = authenticated_ ? log_line : log_stranger_line;
    say(shared_, pick_text("Hola de «" + hello.name + "»; huella …" + fp,
                           "Hello from “" + hello.name + "”; fingerprint …" + fp));
    if (!paired)
      say(shared_, pick_text("  Para emparejar: escanea el QR o escribe el PIN " + pin,
                             "  To pair: scan the QR code or type the PIN " + pin));
    hello_ = std::move(hello);
    return go_on_unless_failed(write_frame(stream_, MessageKind::HelloReply,
                                           build_hello_reply(server_id, device_name, shared_.hello_flag)));
  }

  Step on_pair_pin(std::span<const uint8_t> given) {
    enum { Paired, Wrong, TooMany, Paused } outcome;
    std::array<uint8_t, 32> token{};
    {
      std::lock_guard lock(shared_.state_lock);
      PairingState& state = shared_.state;
      const std::string pin = current_pin(state).pin;
      const std::span<const uint8_t> expected(reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
      if (state.pin_guard.paused()) {
        outcome = Paused;  // not checked at all
      } else if (pin.size() == 6 && same_secret(expected, given)) {
        renew_pin(state);
        state.pin_guard.paired();
        token = add_paired_device(state, hello_->device_id, hello_->name);
        outcome = Paired;
      } else if (++state.failed_pin_attempts <= 4) {
        outcome = Wrong;
      } else {
        renew_pin(state);
        state.pin_guard.start_pause();
        outcome = TooMany;
      }
    }
    switch (outcome) {
      case Paired:
        log_line(shared_, pick_text("Emparejado «" + hello_->name + "» con PIN",
                                    "Paired “" + hello_->name + "” with the PIN"));
        return paired(token);
      case Wrong: return go_on_unless_failed(send_error(stream_, ErrorCode::WrongPin, "wrong pin"));
      case TooMany:
        log_line(shared_, pick_text("Demasiados intentos de PIN: hay uno nuevo",
                                    "Too many PIN attempts: there is a new one"));
        return go_on_unless_failed(send_error(stream_, ErrorCode::TooManyTries, "too many tries"));
      case Paused: return go_on_unless_failed(send_error(stream_, ErrorCode::TooManyTries, "too many tries"));
    }
    return go_on();
  }

  Step on_pair_qr(std::span<const uint8_t> given) {
    std::optional<std::array<uint8_t, 32>> token;
    {
      std::lock_guard lock(shared_.state_lock);
      PairingState& state = shared_.state;
      const auto secret = current_qr_secret(state);
      if (same_secret(secret, given)) {
        // One use per secret.
        secure_random(state.qr_secret);
        state.qr_created = MonoClock::now();
        state.pin_guard.paired();
        token = add_paired_device(state, hello_->device_id, hello_->name);
      }
    }
    if (!token) return send_error(stream_, ErrorCode::QrExpired, "qr expired");
    log_line(shared_, pick_text("Emparejado «" + hello_->name + "» con QR",
                                "Paired “" + hello_->name + "” with the QR code"));
    return paired(*token);
  }

  Step on_auth(std::span<const uint8_t> token) {
    bool ok = false;
    {
      std::lock_guard lock(shared_.state_lock);
      const std::string digest = sha256_hex(token);
      for (auto& device : shared_.state.config.paired_devices) {
        if (device.device_id != hello_->device_id) continue;
        if (same_text(device.token_sha256, digest)) {
          ok = true;
          device.last_seen_at = unix_seconds_now();
          (void)save_config(shared_.state);  // a failed save leaves memory authoritative
        }
        break;
      }
    }
    if (!ok) return send_error(stream_, ErrorCode::PairAgain, "pair again");
    register_session(shared_, session_id_, hello_->device_id);
    authenticated_ = true;
    return go_on_unless_failed(write_frame(stream_, MessageKind::AuthOk, {}));
  }

  Step on_ping(std::span<const uint8_t> echo) {
    if (authenticated_) {
      bool still_paired = false;
      {
        std::lock_guard lock(shared_.state_lock);
        for (const auto& device : shared_.state.config.paired_devices)
          if (device.device_id == hello_->device_id) still_paired = true;
      }
      if (!still_paired) return send_error(stream_, ErrorCode::PairAgain, "revoked");
    }
    return go_on_unless_failed(write_frame(stream_, MessageKind::Pong, echo));
  }

  Step paired(const std::array<uint8_t, 32>& token) {
    register_session(shared_, session_id_, hello_->device_id);
    authenticated_ = true;
    return go_on_unless_failed(write_frame(stream_, MessageKind::Paired, token));
  }

  static void renew_pin(PairingState& state) {
    state.pin = new_pin();
    state.pin_created = MonoClock::now();
    state.failed_pin_attempts = 0;
  }

  ByteStream& stream_;
  SharedState& shared_;
  InputSlot& input_;
  const uint64_t session_id_;
  std::optional<HelloInfo> hello_;
  bool authenticated_ = false;
  PadSlot pad_;  // closed when the session ends, however it ends
  uint32_t shot_counter_ = 0;
};

}  // namespace

Result<void> phone_session(ByteStream& stream, SharedState& shared, InputSlot& input, uint64_t session_id) {
  return PhoneSession(stream, shared, input, session_id).run();
}

}  // namespace lf
