/*
 * Runs the protocol for one phone connection by reading frames in a loop, looking each kind up in
 * a fixed rule table and calling that rule's member handler. Each handler returns a Step: nullopt
 * keeps reading, while a held result ends the session with it. A connection moves from no
 * identity, to an identity from Hello (hello_), to authenticated, either by pairing with the PIN
 * or QR secret or by presenting a stored token. Every path that authenticates checks hello_ first,
 * so any handler that needs authentication finds hello_ set. Pairing state and the config shared
 * with other connections are only read or changed under shared_.state_lock; logging and frame
 * writes happen after it is released.
 */
#include "net/phone_session.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "files/file_session.h"
#include "input/gamepad_message.h"
#include "net/connection.h"
#include "power/power.h"
#include "protocol/frame.h"
#include "protocol/hello_reply.h"
#include "protocol/stream_request.h"
#include "protocol/wire.h"
#include "screen/screenshot.h"
#include "store/config.h"
#include "store/log.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "store/uuid.h"
#include "stream/stream_session.h"

namespace lf {

namespace {

// The phone's identity from Hello: its 16-byte id formatted as a UUID string, and its name decoded
// from UTF-8 lossily.
struct HelloInfo {
  std::string device_id;
  std::string name;
};

// A length mismatch returns at once; inputs of equal length go to CRYPTO_memcmp, whose time does
// not depend on where the bytes differ.
bool same_secret(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The same comparison for text, used on the stored hex digest of a token.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

class PhoneSession {
 public:
  PhoneSession(ByteStream& stream, SharedState& shared, ConnectionContext& context, uint64_t session_id)
      : stream_(stream), shared_(shared), context_(context), session_id_(session_id) {}

  // The session ends on a read failure, on a malformed frame or an unauthenticated one (returning
  // the result of writing the Error frame), or on a Step that holds a value.
  Result<void> run() {
    for (;;) {
      auto frame = read_frame(stream_);
      if (!frame) return std::unexpected(frame.error());
      const MessageRule* rule = rule_for(frame->kind);
      if (!rule) continue;  // kinds the session does not handle are ignored
      // The checks run in this order, so a short frame of a kind that needs authentication gets
      // Malformed rather than NotAuthenticated.
      if (!well_formed(*rule, frame->payload)) return send_error(stream_, ErrorCode::Malformed, "malformed");
      if (rule->needs_authentication && !authenticated_)
        return send_error(stream_, ErrorCode::NotAuthenticated, "not authenticated");
      auto step = (this->*rule->handler)(frame->payload);
      if (step) return std::move(*step);
    }
  }

 private:
  // A value ends the session with that result; nullopt reads the next frame.
  using Step = std::optional<Result<void>>;
  using Payload = std::span<const uint8_t>;

  // One row per handled kind: the payload length below which a frame is malformed, whether the
  // phone must have authenticated, and the handler to call.
  struct MessageRule {
    uint8_t kind;
    size_t minimum_length;
    bool needs_authentication;
    Step (PhoneSession::*handler)(Payload);
  };

  // A linear search of a fixed table; a kind not in it gives nullptr, and run skips that frame.
  static const MessageRule* rule_for(uint8_t kind) {
    static constexpr MessageRule kRules[] = {
        {MessageKind::Hello, 19, false, &PhoneSession::on_hello},
        {MessageKind::PairPin, 6, false, &PhoneSession::on_pair_pin},
        {MessageKind::PairQr, 16, false, &PhoneSession::on_pair_qr},
        {MessageKind::Auth, 32, false, &PhoneSession::on_auth},
        {MessageKind::Ping, 4, false, &PhoneSession::on_ping},
        {MessageKind::Bye, 0, false, &PhoneSession::on_bye},
        {MessageKind::MouseMove, 4, true, &PhoneSession::on_input<MessageKind::MouseMove>},
        {MessageKind::MouseButton, 2, true, &PhoneSession::on_input<MessageKind::MouseButton>},
        {MessageKind::Scroll, 4, true, &PhoneSession::on_input<MessageKind::Scroll>},
        {MessageKind::Key, 3, true, &PhoneSession::on_input<MessageKind::Key>},
        {MessageKind::Text, 0, true, &PhoneSession::on_input<MessageKind::Text>},
        {MessageKind::Power, 1, true, &PhoneSession::on_power},
        {MessageKind::Gamepad, 12, true, &PhoneSession::on_gamepad},
        {MessageKind::Screenshot, 5, true, &PhoneSession::on_screenshot},
        {MessageKind::PointerAbsolute, 4, true, &PhoneSession::on_input<MessageKind::PointerAbsolute>},
        {MessageKind::StartStream, 8, true, &PhoneSession::on_start_stream},
        {MessageKind::OpenFiles, 0, true, &PhoneSession::on_open_files},
    };
    for (const MessageRule& rule : kRules)
      if (rule.kind == kind) return &rule;
    return nullptr;
  }

  static bool well_formed(const MessageRule& rule, Payload p) {
    if (p.size() < rule.minimum_length) return false;
    // Byte 18 of Hello is the name length n, after the 2-byte version and 16-byte id, so the
    // payload needs 19 + n bytes: with n = 5, at least 24.
    if (rule.kind == MessageKind::Hello) return p.size() >= 19u + p[18];
    // Text must also be valid UTF-8; every other kind needs only its minimum length.
    if (rule.kind == MessageKind::Text) return is_valid_utf8(p);
    return true;
  }

  static Step go_on() { return std::nullopt; }
  // A failed write ends the session with its error; a successful one keeps reading.
  static Step go_on_unless_failed(Result<void> written) {
    if (!written) return Step(std::move(written));
    return std::nullopt;
  }

  // The handlers get a payload at least as long as their rule's minimum.
  Step on_bye(Payload) { return Result<void>{}; }

  // One instantiation per input kind in the rule table; the kind and raw payload go to
  // inject_input, and the session goes on after it.
  template <uint8_t Kind>
  Step on_input(Payload p) {
    inject_input(context_.input, Kind, p, context_.connection_ended);
    return go_on();
  }

  // This kind needs authentication, and authentication always follows Hello, so hello_ is set;
  // p[0] lies within the 1-byte minimum.
  Step on_power(Payload p) { return go_on_unless_failed(handle_power(stream_, shared_, hello_->name, p[0])); }

  Step on_screenshot(Payload p) {
    WireReader r(p);
    // A braced initialiser is evaluated left to right, so the fields take u16, u16, then u8, which
    // is 5 bytes and the rule's minimum.
    ScreenshotRequest req{*r.u16(), *r.u16(), *r.u8()};
    // shot_counter_ is passed by reference, so its count lasts as long as the connection.
    return go_on_unless_failed(handle_screenshot(stream_, shared_, req, hello_->name, shot_counter_));
  }

  Step on_start_stream(Payload p) {
    // The stream session's result ends this session, and the loop never reads this connection
    // again.
    return stream_session(stream_, shared_, hello_->name, *parse_stream_request(p));
  }

  // The file session likewise keeps the connection until it returns, and its result ends this
  // session.
  Step on_open_files(Payload) { return file_session(stream_, shared_, hello_->name); }

  Step on_hello(Payload p) {
    WireReader r(p);
    // Any version but 1 ends the session after an UnsupportedVersion error.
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
      // The PIN, server id, device name and paired status are copied out under the lock, so the
      // logging and reply below run without it.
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
    // Only a device that is not yet paired gets the pairing hint with the current PIN logged.
    if (!paired)
      say(shared_, pick_text("  Para emparejar: escanea el QR o escribe el PIN " + pin,
                             "  To pair: scan the QR code or type the PIN " + pin));
    hello_ = std::move(hello);
    return go_on_unless_failed(write_frame(stream_, MessageKind::HelloReply,
                                           build_hello_reply(server_id, device_name, shared_.hello_flag)));
  }

  Step on_pair_pin(Payload p) {
    // Pairing stores the identity from Hello with the new device, so without Hello the session
    // ends.
    if (!hello_) return send_error(stream_, ErrorCode::NotAuthenticated, "hello first");
    const Payload given = p.first(6);
    enum { Paired, Wrong, TooMany, Paused } outcome;
    NewPairing pairing;
    {
      std::lock_guard lock(shared_.state_lock);
      PairingState& state = shared_.state;
      const std::string pin = current_pin(state).pin;
      const std::span<const uint8_t> expected(reinterpret_cast<const uint8_t*>(pin.data()), pin.size());
      // While the guard is paused the PIN is not compared at all, and the phone is told
      // TooManyTries.
      if (state.pin_guard.paused()) {
        outcome = Paused;  // not checked at all
      } else if (pin.size() == 6 && same_secret(expected, given)) {
        // Success renews the PIN and resets the failed count, so each PIN pairs at most one phone.
        renew_pin(state);
        state.pin_guard.paired();
        pairing = add_paired_device(state, hello_->device_id, hello_->name);
        outcome = Paired;
      } else {
        // The pause counts over every PIN; the count of this PIN alone makes the new one.
        const bool pause = state.pin_guard.wrong_pin();
        // Example: the fifth wrong try since the PIN was last renewed renews it and answers
        // TooManyTries; earlier tries answer WrongPin unless the guard reports a pause.
        if (++state.failed_pin_attempts >= 5) {
          renew_pin(state);
          outcome = TooMany;
        } else {
          outcome = pause ? Paused : Wrong;
        }
      }
    }
    // A wrong PIN or a pause keeps the session open so the phone may try again, unless writing the
    // error fails.
    switch (outcome) {
      case Paired:
        log_save_failure(shared_, pairing.saved);
        log_line(shared_, pick_text("Emparejado «" + hello_->name + "» con PIN",
                                    "Paired “" + hello_->name + "” with the PIN"));
        return paired(pairing.token);
      case Wrong: return go_on_unless_failed(send_error(stream_, ErrorCode::WrongPin, "wrong pin"));
      case TooMany:
        log_line(shared_, pick_text("Demasiados intentos de PIN: hay uno nuevo",
                                    "Too many PIN attempts: there is a new one"));
        return go_on_unless_failed(send_error(stream_, ErrorCode::TooManyTries, "too many tries"));
      case Paused: return go_on_unless_failed(send_error(stream_, ErrorCode::TooManyTries, "too many tries"));
    }
    return go_on();
  }

  Step on_pair_qr(Payload p) {
    if (!hello_) return send_error(stream_, ErrorCode::NotAuthenticated, "hello first");
    // Only the first 16 payload bytes are compared with the current QR secret.
    const Payload given = p.first(16);
    std::optional<NewPairing> pairing;
    {
      std::lock_guard lock(shared_.state_lock);
      PairingState& state = shared_.state;
      const auto secret = current_qr_secret(state);
      if (same_secret(secret, given)) {
        // One use per secret.
        secure_random(state.qr_secret);
        // A match replaces the secret and restarts its time, so the same QR content cannot pair a
        // second phone.
        state.qr_created = MonoClock::now();
        state.pin_guard.paired();
        pairing = add_paired_device(state, hello_->device_id, hello_->name);
      }
    }
    // Unlike a wrong PIN, a QR secret that does not match ends the session.
    if (!pairing) return send_error(stream_, ErrorCode::QrExpired, "qr expired");
    log_save_failure(shared_, pairing->saved);
    log_line(shared_, pick_text("Emparejado «" + hello_->name + "» con QR",
                                "Paired “" + hello_->name + "” with the QR code"));
    return paired(pairing->token);
  }

  // Authenticates a phone paired earlier by its 32-byte token; it needs Hello too, and every
  // failure ends the session with PairAgain.
  Step on_auth(Payload p) {
    if (!hello_) return send_error(stream_, ErrorCode::PairAgain, "pair again");
    const Payload token = p.first(32);
    bool ok = false;
    Result<void> saved;
    {
      std::lock_guard lock(shared_.state_lock);
      // Only the token's SHA-256 is stored, so its hex digest is compared through the
      // constant-time same_text.
      const std::string digest = sha256_hex(token);
      // The search stops at the first device with this id, whether or not its token matches.
      for (auto& device : shared_.state.config.paired_devices) {
        if (device.device_id != hello_->device_id) continue;
        if (same_text(device.token_sha256, digest)) {
          ok = true;
          device.last_seen_at = unix_seconds_now();
          // The time of this visit is saved while the lock is still held; a failed save is only
          // logged below.
          saved = save_config(shared_.state);  // a failed save leaves memory authoritative
        }
        break;
      }
    }
    log_save_failure(shared_, saved);
    // register_session is tried only after a matching token, and a refusal is treated like a wrong
    // token.
    if (!ok || !register_session(shared_, session_id_, hello_->device_id, context_.end_connection))
      return send_error(stream_, ErrorCode::PairAgain, "pair again");
    authenticated_ = true;
    return go_on_unless_failed(write_frame(stream_, MessageKind::AuthOk, {}));
  }

  Step on_ping(Payload p) {
    const Payload echo = p.first(4);
    // Once authenticated, each Ping checks that the device is still paired, so a device removed
    // meanwhile gets PairAgain and the session ends; before that the ping is only echoed.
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

  Step on_gamepad(Payload p) {
    return go_on_unless_failed(handle_gamepad(stream_, shared_, hello_->name, context_.pad, p));
  }

  // The common end of both pairing paths: it registers the session, marks it authenticated and
  // sends the 32-byte token the phone later presents in Auth.
  Step paired(const std::array<uint8_t, 32>& token) {
    // Forgotten in the moment since the pairing: as if it had never paired.
    if (!register_session(shared_, session_id_, hello_->device_id, context_.end_connection))
      return send_error(stream_, ErrorCode::PairAgain, "pair again");
    authenticated_ = true;
    return go_on_unless_failed(write_frame(stream_, MessageKind::Paired, token));
  }

  // Called with the state lock held, from both PIN paths that renew.
  static void renew_pin(PairingState& state) {
    state.pin = new_pin();
    state.pin_created = MonoClock::now();
    state.failed_pin_attempts = 0;
  }

  // Borrowed, not owned: the caller keeps the stream, shared state and context alive while run
  // executes.
  ByteStream& stream_;
  SharedState& shared_;
  ConnectionContext& context_;
  const uint64_t session_id_;
  // Set by Hello; every path that sets authenticated_ checks it first.
  std::optional<HelloInfo> hello_;
  // Set only by paired and on_auth, and never cleared for the connection.
  bool authenticated_ = false;
  uint32_t shot_counter_ = 0;
};

}  // namespace

Result<void> phone_session(ByteStream& stream, SharedState& shared, ConnectionContext& context,
                           uint64_t session_id) {
  // The session is a temporary; its run result is the connection's result.
  return PhoneSession(stream, shared, context, session_id).run();
}

}  // namespace lf
