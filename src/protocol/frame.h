#pragma once
// The phone protocol's frame: u16 length (1 + payload), a kind byte, the payload.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/byte_stream.h"

namespace lf {

inline constexpr size_t kMaxFrameLength = 4096;
inline constexpr size_t kMaxPayload = kMaxFrameLength - 1;
// Bulk senders split data into pieces of at most this size.
inline constexpr size_t kChunkSize = 4000;

struct Frame {
  uint8_t kind = 0;
  std::vector<uint8_t> payload;
};

Result<Frame> read_frame(ByteStream& stream);

// One frame packed in place: the header, then room for the payload. Kept by a sender that writes
// many frames, it allocates only once.
class FrameBuffer {
 public:
  FrameBuffer() { bytes_.reserve(kMaxFrameLength + 2); }
  // Room for a payload of `size` bytes (at most kMaxPayload), to be filled before send().
  std::span<uint8_t> start(uint8_t kind, size_t size);
  // Writes the frame whole; the stream is not flushed.
  Result<void> send(ByteStream& stream) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Writes one frame and flushes the stream.
Result<void> write_frame(ByteStream& stream, uint8_t kind, std::span<const uint8_t> payload);
std::vector<uint8_t> error_payload(uint8_t code, std::string_view text);
Result<void> send_error(ByteStream& stream, uint8_t code, std::string_view text);

namespace MessageKind {
enum : uint8_t {
  Hello = 1,
  HelloReply = 2,
  PairPin = 3,
  Paired = 4,
  Auth = 5,
  AuthOk = 6,
  Error = 7,
  PairQr = 8,
  MouseMove = 16,
  MouseButton = 17,
  Scroll = 18,
  Key = 19,
  Text = 20,
  Power = 21,
  PowerReply = 22,
  Gamepad = 23,
  GamepadReply = 24,
  Screenshot = 25,
  ScreenshotChunk = 26,
  ScreenRefused = 27,
  PointerAbsolute = 28,
  StartStream = 29,
  VideoChunk = 30,
  AudioChunk = 31,
  Ping = 32,
  Pong = 33,
  StreamStarted = 34,
  CursorPosition = 35,
  OpenFiles = 36,
  ListFolder = 37,
  Download = 38,
  Upload = 39,
  FileData = 40,
  OpenOnPc = 41,
  Delete = 42,
  Rename = 43,
  CreateFolder = 44,
  Listing = 45,
  DownloadHeader = 46,
  FileReply = 47,
  Bye = 127,
};
}  // namespace MessageKind

namespace ErrorCode {
enum : uint8_t {
  UnsupportedVersion = 1,
  WrongPin = 2,
  TooManyTries = 3,
  PairAgain = 4,
  NotAuthenticated = 5,
  Malformed = 6,
  QrExpired = 7,
};
}

namespace ScreenRefusal {
enum : uint8_t { ScreenTurnedOff = 1, ScreenUnavailable = 2 };
}

namespace PowerAction {
enum : uint8_t { ShutDown = 1, Restart = 2, Sleep = 3, SignOut = 4, Lock = 5 };
}

namespace PowerResult {
enum : uint8_t { PowerStarted = 0, PowerTurnedOff = 1, PowerNotAvailable = 2 };
}

namespace GamepadResult {
enum : uint8_t { GamepadPluggedIn = 0, GamepadMissing = 1 };
}

namespace FileStatus {
enum : uint8_t {
  FileOk = 0,
  FilesTurnedOff = 1,
  FileNotFound = 2,
  FileNotAllowed = 3,
  FileFailed = 4,
  FileExists = 5,
  FileBadName = 6,
};
}

namespace EntryFlags {
enum : uint8_t { EntryFolder = 1, EntryRoot = 2, EntryHome = 4 };
}

namespace StreamFlags {
enum : uint8_t { Reserved = 1, Sound = 2 };
}

namespace MouseButtonCode {
enum : uint8_t { ButtonLeft = 0, ButtonRight = 1, ButtonMiddle = 2 };
}

namespace KeyAction {
enum : uint8_t { KeyRelease = 0, KeyPress = 1, KeyClick = 2 };
}

namespace DiscoveryKind {
enum : uint8_t { DiscoveryRequest = 1, DiscoveryReply = 2 };
}

}  // namespace lf
