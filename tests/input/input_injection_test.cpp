/*
 * Tests how phone input messages become injected keyboard and mouse records, using RecordingInput,
 * which logs each batch it is given and can be set up with screen metrics, a cursor position,
 * layout answers and the count each send returns. make_input_state builds an InputSlot over the
 * recorder, and inject_input turns one message kind and payload into zero or more batches, each an
 * inner vector of Calls. InputSimulator is also driven directly for key flags and text errors, and
 * held keys and buttons are checked through release_held_input and slot reset.
 */
#include "input/input_injection.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "input/input_keys.h"
#include "input/input_state.h"
#include "platform/recording_input.h"
#include "protocol/frame.h"
#include "stream/streamed_monitor.h"

namespace lf {
namespace {

using Calls = std::vector<std::vector<InputRecord>>;

// Keyboard record whose flags use 1 for an extended key and 2 for a release, since ExtendedKeys
// expects 1 and 3 for extended keys and 0 and 2 otherwise.
InputRecord key(uint16_t vk, uint16_t scan, uint32_t flags) {
  return InputRecord::keyboard({vk, scan, flags, 0, 100});
}
// Unicode keystroke: vk 0, the UTF-16 unit in the scan field, the Unicode flag, and KeyUp for the
// release.
InputRecord uni(uint16_t unit, bool up) {
  return InputRecord::keyboard({0, unit, KeyFlag::Unicode | (up ? KeyFlag::KeyUp : 0u), 0, 100});
}
// data is cast to unsigned, so a wheel amount of -120 keeps its two's-complement bit pattern.
InputRecord mouse(int32_t dx, int32_t dy, int32_t data, uint32_t flags, uint64_t extra) {
  return InputRecord::mouse({dx, dy, static_cast<uint32_t>(data), flags, 0, extra});
}
std::vector<uint8_t> le16(int a, int b) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(b),
          static_cast<uint8_t>(b >> 8)};
}
// A 16-bit code, little-endian, then one action byte.
std::vector<uint8_t> key_payload(uint16_t code, uint8_t action) {
  return {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), action};
}
std::vector<uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

// Codes 1..56 name keys, and bit code-1 of kNamedKeyMask says which of them map; codes 30..41 map
// to consecutive keys from 0x70.
TEST(KeyTable, NamedKeysFollowTheMask) {
  const std::vector<std::pair<uint16_t, uint16_t>> named = {
      {1, 0x1B},  {2, 0x09},  {3, 0x0D},  {4, 0x08},  {5, 0x2E},  {6, 0x26},  {7, 0x28},  {8, 0x25},
      {9, 0x27},  {10, 0x24}, {11, 0x23}, {12, 0x21}, {13, 0x22}, {14, 0x20}, {15, 0x2D}, {16, 0x14},
      {17, 0x2C}, {20, 0x11}, {21, 0x12}, {22, 0x10}, {23, 0x5B}, {30, 0x70}, {35, 0x75}, {41, 0x7B},
      {50, 0xB3}, {51, 0xB0}, {52, 0xB1}, {53, 0xB2}, {54, 0xAF}, {55, 0xAE}, {56, 0xAD}};
  for (auto [code, vk] : named) EXPECT_EQ(key_code_to_key(code), vk) << "code " << code;
  for (uint16_t code = 1; code <= 56; ++code) {
    EXPECT_EQ(key_code_to_key(code).has_value(), ((kNamedKeyMask >> (code - 1)) & 1) != 0) << "code " << code;
  }
  for (uint16_t n = 0; n < 12; ++n) EXPECT_EQ(key_code_to_key(30 + n), 0x70 + n);
}

TEST(KeyTable, CharactersAndIgnoredCodes) {
  // 0x130..0x139 and 0x141..0x15A map to their low byte, and 0x161..0x17A to the same keys as
  // 0x141..0x15A, so 0x161 and 0x141 both give 0x41.
  const std::vector<std::pair<uint16_t, uint16_t>> chars = {{0x130, 0x30}, {0x139, 0x39}, {0x141, 0x41},
                                                            {0x15A, 0x5A}, {0x161, 0x41}, {0x17A, 0x5A}};
  for (auto [code, vk] : chars) EXPECT_EQ(key_code_to_key(code), vk) << std::hex << code;
  // Gaps between those ranges, codes beyond them, and named codes the mask leaves out all map to
  // nothing.
  for (uint16_t code : {0,     18,    19,    24,    29,    42,    49,    57,    0xFF,   0x100,
                        0x12F, 0x13A, 0x140, 0x15B, 0x160, 0x17B, 0x17F, 0x180, 0x1141, 0xFFFF}) {
    EXPECT_FALSE(key_code_to_key(code).has_value()) << std::hex << code;
  }
}

struct MessageCase {
  const char* name;
  uint8_t kind;
  std::vector<uint8_t> payload;
  Calls calls;
};

TEST(InputRecords, EachMessageKind) {
  // An empty Calls means nothing is sent. Vertical wheel amounts are negated and go before the
  // horizontal ones in a separate batch; absolute pointer records carry extra 0 where relative
  // moves and buttons carry 100; and a null byte anywhere drops the whole text.
  const std::vector<MessageCase> cases = {
      {"zero move", MessageKind::MouseMove, le16(0, 0), {}},
      // From (100, 100) on 1920 x 1080: 110 * 65535 / 1919 = 3756.57, 95 * 65535 / 1079 = 5769.995.
      {"move", MessageKind::MouseMove, le16(10, -5), {{mouse(3757, 5770, 0, 0x8001, 100)}}},
      {"move to the origin", MessageKind::MouseMove, le16(-100, -100), {{mouse(0, 0, 0, 0x8001, 100)}}},
      {"left down", MessageKind::MouseButton, {0, 1}, {{mouse(0, 0, 0, 0x0002, 100)}}},
      {"right down 7", MessageKind::MouseButton, {1, 7}, {{mouse(0, 0, 0, 0x0008, 100)}}},
      {"middle up", MessageKind::MouseButton, {2, 0}, {{mouse(0, 0, 0, 0x0040, 100)}}},
      {"button 3", MessageKind::MouseButton, {3, 1}, {}},
      {"wheel down", MessageKind::Scroll, le16(0, 120), {{mouse(0, 0, -120, 0x0800, 0)}}},
      {"both wheels",
       MessageKind::Scroll,
       le16(-30, -32768),
       {{mouse(0, 0, 32768, 0x0800, 0)}, {mouse(0, 0, -30, 0x1000, 0)}}},
      {"right wheel", MessageKind::Scroll, le16(5, 0), {{mouse(0, 0, 5, 0x1000, 0)}}},
      {"no wheel", MessageKind::Scroll, le16(0, 0), {}},
      {"a press", MessageKind::Key, key_payload(0x161, 1), {{key(0x41, 0x1E, 0)}}},
      {"A press", MessageKind::Key, key_payload(0x141, 1), {{key(0x41, 0x1E, 0)}}},
      {"enter click", MessageKind::Key, key_payload(3, 9), {{key(0x0D, 0x1C, 0), key(0x0D, 0x1C, 2)}}},
      {"up release", MessageKind::Key, key_payload(6, 0), {{key(0x26, 0x48, 3)}}},
      {"delete press", MessageKind::Key, key_payload(5, 1), {{key(0x2E, 0, 1)}}},
      {"windows press", MessageKind::Key, key_payload(23, 1), {{key(0x5B, 0, 0)}}},
      {"key 18", MessageKind::Key, key_payload(18, 1), {}},
      {"empty text", MessageKind::Text, {}, {}},
      {"shifted punctuation",
       MessageKind::Text,
       text("!"),
       {{key(0x10, 0x2A, 0)}, {key(0x31, 0x02, 0), key(0x31, 0x02, 2)}, {key(0x10, 0x2A, 2)}}},
      {"plain punctuation", MessageKind::Text, text("."), {{key(0xBE, 0, 0), key(0xBE, 0, 2)}}},
      {"letter", MessageKind::Text, text("a"), {{uni('a', false), uni('a', true)}}},
      {"two letters",
       MessageKind::Text,
       text("ab"),
       {{uni('a', false), uni('a', true), uni('b', false), uni('b', true)}}},
      {"null between letters", MessageKind::Text, text(std::string("a\0b", 3)), {}},
      {"outside the BMP",
       MessageKind::Text,
       text("\xF0\x9F\x98\x80"),
       {{uni(0xD83D, false), uni(0xD83D, true), uni(0xDE00, false), uni(0xDE00, true)}}},
      {"tab",
       MessageKind::Text,
       text("\t"),
       {{key(0x09, 0x0F, 0), key(0x09, 0x0F, 2), uni(0x09, false), uni(0x09, true)}}},
      {"line feed and carriage return",
       MessageKind::Text,
       text("x\n\r"),
       {{uni('x', false), uni('x', true), key(0x0D, 0x1C, 0), key(0x0D, 0x1C, 2), uni(0x0A, false),
         uni(0x0A, true), uni(0x0D, false), uni(0x0D, true)}}},
      {"latin letter", MessageKind::Text, text("\xC3\xA9"), {{uni(0xE9, false), uni(0xE9, true)}}},
      {"bottom right",
       MessageKind::PointerAbsolute,
       le16(65535, 65535),
       {{mouse(65535, 65535, 0, 0xC001, 0)}}},
      {"top left", MessageKind::PointerAbsolute, le16(0, 0), {{mouse(0, 0, 0, 0xC001, 0)}}},
      // 32768 * 1919 / 65535 = 959.5 -> 959, back: 959 * 65535 / 1919 = 32750.4 -> 32750 (y: 539 -> 32737).
      {"middle", MessageKind::PointerAbsolute, le16(32768, 32768), {{mouse(32750, 32737, 0, 0xC001, 0)}}},
      {"short payload", MessageKind::Key, {0x01, 0x00}, {}},
      {"other kind", MessageKind::Ping, {}, {}},
  };
  // Each case gets a fresh recorder and slot, so no held state carries over, and every record must
  // be 40 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInput rec;
    InputSlot slot = make_input_state(rec);
    inject_input(slot, c.kind, c.payload);
    EXPECT_EQ(rec.calls, c.calls);
    for (int size : rec.record_sizes) EXPECT_EQ(size, 40);
  }
}

// The cursor's new pixel is scaled by 65535 / (size - 1) and rounded; screens of size 0 or 1, or a
// missing cursor, send nothing.
TEST(InputRecords, RelativeMoveRounding) {
  struct Case {
    const char* name;
    int32_t width, height;
    std::optional<Point> cursor;
    int16_t dx, dy;
    Calls calls;
  };
  // Targets are not clamped to the screen: (1919 + 100) * 65535 / 1919 = 68950.06 gives 68950.
  const std::vector<Case> cases = {
      // 65535 / 2 = 32767.5: halves go away from zero on both sides.
      {"halves", 3, 3, Point{0, 0}, 1, -1, {{mouse(32768, -32768, 0, 0x8001, 100)}}},
      {"past the right edge", 1920, 1080, Point{1919, 0}, 100, 0, {{mouse(68950, 0, 0, 0x8001, 100)}}},
      {"huge position saturates",
       2,
       2,
       Point{INT32_MAX, INT32_MIN},
       32767,
       -32768,
       {{mouse(INT32_MAX, INT32_MIN, 0, 0x8001, 100)}}},
      {"no cursor", 1920, 1080, std::nullopt, 1, 1, {}},
      {"no screen", 0, 0, Point{0, 0}, 1, 1, {}},
      {"one pixel", 1, 1, Point{0, 0}, 1, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInput rec;
    rec.metrics[Metric::CxScreen] = c.width;
    rec.metrics[Metric::CyScreen] = c.height;
    rec.cursor = c.cursor;
    InputSlot slot = make_input_state(rec);
    inject_input(slot, MessageKind::MouseMove, le16(c.dx, c.dy));
    EXPECT_EQ(rec.calls, c.calls);
  }
}

// A lone punctuation byte is first tried as a keystroke, with Shift around a click when the layout
// asks for it; otherwise it goes as a Unicode entry.
TEST(InputRecords, PunctuationFastPath) {
  struct Case {
    const char* name;
    char c;
    std::optional<int16_t> layout;  // what VkKeyScanW gives for c
    std::vector<uint32_t> results;
    Calls calls;
  };
  const Calls entry = {{uni('@', false), uni('@', true)}};
  // Without a layout entry the recorder's own answer gives Shift plus key 0x32. A layout answer
  // needing AltGr, or -1, sends only the Unicode entry. If the click batch sends fewer than its
  // two records, the Unicode entry follows the shortcut; refused Shift batches bring no fallback.
  const std::vector<Case> cases = {
      {"shift",
       '@',
       std::nullopt,
       {},
       {{key(0x10, 0x2A, 0)}, {key(0x32, 0, 0), key(0x32, 0, 2)}, {key(0x10, 0x2A, 2)}}},
      {"needs AltGr", '@', int16_t{0x632}, {}, entry},
      {"not on the layout", '@', int16_t{-1}, {}, entry},
      {"click refused",
       '@',
       std::nullopt,
       {1, 0, 1},
       {{key(0x10, 0x2A, 0)}, {key(0x32, 0, 0), key(0x32, 0, 2)}, {key(0x10, 0x2A, 2)}, entry[0]}},
      {"shift refused",
       '@',
       std::nullopt,
       {0, 2, 0},
       {{key(0x10, 0x2A, 0)}, {key(0x32, 0, 0), key(0x32, 0, 2)}, {key(0x10, 0x2A, 2)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInput rec;
    if (c.layout) rec.layout[static_cast<char16_t>(c.c)] = *c.layout;
    // Each entry is the return of one successive send call.
    rec.results.assign(c.results.begin(), c.results.end());
    InputSlot slot = make_input_state(rec);
    inject_input(slot, MessageKind::Text, text(std::string(1, c.c)));
    EXPECT_EQ(rec.calls, c.calls);
  }
  // Only single punctuation bytes take the fast path.
  for (std::string s : {"a", "1", " ", "!!", "~"}) {
    RecordingInput rec;
    InputSlot slot = make_input_state(rec);
    inject_input(slot, MessageKind::Text, text(s));
    // Unicode records carry vk 0, so a nonzero vk in the first record means the keystroke path.
    const bool fast = rec.calls.front().front().ki.vk != 0;
    EXPECT_EQ(fast, s == "~") << s;
  }
}

// The 0..65535 value is mapped to a pixel on the streamed monitor, left + x * (width - 1) / 65535,
// then normalized over the virtual desktop as (pixel - virtual left) * 65535 / (virtual width -
// 1), truncated.
TEST(InputRecords, AbsolutePointerOnStreamedMonitor) {
  struct Case {
    const char* name;
    std::optional<MonitorRect> monitor;
    int32_t vx, vw;
    uint16_t x;
    int32_t nx;
  };
  // An empty monitor puts the pixel at its left, giving 5 * 65535 / 9 = 36408; with no desktop
  // metrics the result is 0, and an overflowing result saturates at INT32_MAX.
  const std::vector<Case> cases = {
      // The streamed monitor lies left of the primary one.
      {"left edge", MonitorRect{-1920, 0, 1920, 1080}, -1920, 3840, 0, 0},
      // (-1 + 1920) * 65535 / 3839 = 32758.9
      {"right edge", MonitorRect{-1920, 0, 1920, 1080}, -1920, 3840, 65535, 32758},
      {"right monitor", MonitorRect{1920, 0, 2560, 1080}, 0, 4480, 65535, 65535},
      {"no desktop", std::nullopt, 0, 0, 65535, 0},
      {"empty monitor", MonitorRect{5, 0, 0, 0}, 0, 10, 65535, 36408},
      {"huge monitor", MonitorRect{INT32_MAX, 0, INT32_MAX, 1}, INT32_MIN, 2, 65535, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingInput rec;
    rec.metrics[Metric::XVirtualScreen] = c.vx;
    rec.metrics[Metric::CxVirtualScreen] = c.vw;
    // A zero virtual width marks the case run with no metrics at all.
    if (c.vw == 0) rec.metrics.clear();
    // The streamed monitor is shared by the whole process, so it is set back to none right after
    // the injection.
    set_streamed_monitor(c.monitor);
    InputSlot slot = make_input_state(rec);
    inject_input(slot, MessageKind::PointerAbsolute, le16(c.x, 0));
    set_streamed_monitor(std::nullopt);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0][0].mi.dx, c.nx);
    EXPECT_EQ(rec.calls[0][0].mi.flags, 0xC001u);
    // Each absolute move sets the DPI awareness context exactly once, to -4.
    EXPECT_EQ(rec.dpi_contexts, std::vector<intptr_t>{-4});
  }
}

TEST(InputRecords, ExtendedKeys) {
  RecordingInput rec;
  // With no scan codes recorded, every scan is 0, leaving only the flags to check.
  rec.scan_codes.clear();
  InputSimulator sim(rec);
  for (uint16_t vk = 1; vk < 0x100; ++vk) {
    // Only these keys are extended, with flags 1 on press and 3 on release; all others get 0 and
    // 2.
    const bool extended = (vk >= 0x21 && vk <= 0x28) || (vk >= 0x2C && vk <= 0x2E) || vk == 0x6F ||
                          vk == 0x90 || vk == 0xA3 || vk == 0xA5;
    ASSERT_TRUE(sim.key(vk, KeyDirection::Click));
    const Calls expected = {{key(vk, 0, extended ? 1 : 0), key(vk, 0, extended ? 3 : 2)}};
    EXPECT_EQ(rec.calls, expected) << std::hex << vk;
    rec.calls.clear();
  }
}

TEST(InputRecords, TextEntryErrors) {
  RecordingInput rec;
  InputSimulator sim(rec);
  auto null = sim.text(std::string_view("a\0b", 3));
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().text, "the text contained a null byte");
  EXPECT_TRUE(rec.calls.empty());
  // 0xF5-0xFF never start a UTF-8 sequence.
  for (std::string_view bad : {"\xF8\x80\x80", "a\xFF\x80\x80"}) {
    auto invalid = sim.text(bad);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text, "stream did not contain valid UTF-8");
  }
  // Nothing is sent for any rejected text, not even the leading a.
  EXPECT_TRUE(rec.calls.empty());
  // One send returning 3 for the four records of "ab" is a partial send; the error follows that
  // single batch.
  rec.results = {3};
  auto partial = sim.text("ab");
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().text, "not all input events were sent. they may have been blocked by UIPI");
  EXPECT_EQ(rec.calls.size(), 1u);
}

// A text is asked before each of its characters whether it is still wanted (the phone may
// have been forgotten meanwhile) and stops there, never within a surrogate pair.
TEST(InputRecords, TextStopsBetweenCharacters) {
  // The answers stop it after 2, 6, 8, 10 or 12 records: a gives 2, the emoji's surrogate pair 4,
  // the tab's key click and its Unicode unit 2 each, and b 2.
  const std::string word = "a\xF0\x9F\x98\x80\tb";  // a, an emoji, a tab, b
  const std::vector<InputRecord> all = {uni('a', false),    uni('a', true),     uni(0xD83D, false),
                                        uni(0xD83D, true),  uni(0xDE00, false), uni(0xDE00, true),
                                        key(0x09, 0x0F, 0), key(0x09, 0x0F, 2), uni('\t', false),
                                        uni('\t', true),    uni('b', false),    uni('b', true)};
  const struct {
    int allowed;  // questions answered "go on"
    size_t typed;
  } cases[] = {{0, 0}, {1, 2}, {2, 6}, {3, 8}, {4, 10}, {5, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    RecordingInput rec;
    InputSlot slot = make_input_state(rec);
    int asked = 0;
    // The callback returns true to stop, so it lets c.allowed steps through and stops at the next
    // question.
    inject_input(slot, MessageKind::Text, text(word), [&] { return ++asked > c.allowed; });
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], std::vector<InputRecord>(all.begin(), all.begin() + static_cast<long>(c.typed)));
  }
  RecordingInput rec;
  InputSimulator sim(rec);
  // Stopping fails with ErrorKind::Interrupted; a callback that never stops lets the text through.
  const auto stopped = sim.text("ab", [] { return true; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Interrupted);
  EXPECT_TRUE(sim.text("ab", [] { return false; }));
}

TEST(InputState, HeldKeysAndButtons) {
  RecordingInput rec;
  InputSlot slot;
  // The slot is filled even by a message that does nothing.
  {
    InputSlot filled = make_input_state(rec);
    inject_input(filled, MessageKind::Key, key_payload(18, 1));
    EXPECT_TRUE(filled->held_keys.empty());
  }
  slot = make_input_state(rec);
  InputState& state = *slot;
  // A repeated press is held once, and its release removes it.
  inject_input(slot, MessageKind::Key, key_payload(22, 1));
  inject_input(slot, MessageKind::Key, key_payload(22, 1));
  EXPECT_EQ(state.held_keys, std::vector<uint16_t>{22});
  inject_input(slot, MessageKind::Key, key_payload(22, 0));
  EXPECT_TRUE(state.held_keys.empty());

  // Keys are held by message code, so both codes for A are held even though they share key 0x41,
  // which is later released twice.
  inject_input(slot, MessageKind::Key, key_payload(0x161, 1));
  inject_input(slot, MessageKind::Key, key_payload(0x141, 1));
  inject_input(slot, MessageKind::Key, key_payload(20, 2));  // a click changes nothing
  EXPECT_EQ(state.held_keys, (std::vector<uint16_t>{0x161, 0x141}));
  rec.results = {0};  // a refused press is not held
  inject_input(slot, MessageKind::Key, key_payload(21, 1));
  EXPECT_EQ(state.held_keys, (std::vector<uint16_t>{0x161, 0x141}));

  // Left and middle go down; the refused right press is not held; middle, released and pressed
  // again, ends held.
  inject_input(slot, MessageKind::MouseButton, std::vector<uint8_t>{0, 1});
  inject_input(slot, MessageKind::MouseButton, std::vector<uint8_t>{2, 1});
  rec.results = {0};
  inject_input(slot, MessageKind::MouseButton, std::vector<uint8_t>{1, 1});
  inject_input(slot, MessageKind::MouseButton, std::vector<uint8_t>{2, 0});
  inject_input(slot, MessageKind::MouseButton, std::vector<uint8_t>{2, 1});
  EXPECT_EQ(state.held_buttons, (std::array<bool, 3>{true, false, true}));

  rec.calls.clear();
  // Buttons are released first, left then middle, then each held key, one batch per record;
  // nothing stays held, so the later slot reset sends nothing.
  release_held_input(state);
  const Calls released = {{mouse(0, 0, 0, 0x0004, 100)},
                          {mouse(0, 0, 0, 0x0040, 100)},
                          {key(0x41, 0x1E, 2)},
                          {key(0x41, 0x1E, 2)}};
  EXPECT_EQ(rec.calls, released);
  EXPECT_TRUE(state.held_keys.empty());
  EXPECT_EQ(state.held_buttons, (std::array<bool, 3>{false, false, false}));
  rec.calls.clear();
  slot.reset();
  EXPECT_TRUE(rec.calls.empty());
}

TEST(InputState, DroppedSimulatorReleasesWhatItCountsAsPressed) {
  RecordingInput rec;
  InputSlot slot = make_input_state(rec);
  // Shift goes down, the click goes through, the Shift release is refused.
  rec.results = {1, 2, 0};
  inject_input(slot, MessageKind::Text, text("?"));
  inject_input(slot, MessageKind::Key, key_payload(20, 1));
  // release_held_input covers the keys held by messages; the Shift that the shortcut left down is
  // released only when the slot is reset.
  release_held_input(*slot);
  rec.calls.clear();
  slot.reset();
  EXPECT_EQ(rec.calls, Calls{{key(0x10, 0x2A, 2)}});
}

}  // namespace
}  // namespace lf
