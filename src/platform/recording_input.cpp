/*
 * Stands in for the input system in tests. The constructor fills maps with a fixed screen, cursor,
 * keyboard layout and a few scan codes, and the lookups answer from those maps, giving a not-found
 * value for missing keys. send_input stores each call's records and record size and returns either
 * the count it accepted or the next queued result, so tests can make calls look partly rejected.
 */
#include "platform/recording_input.h"

namespace lf {

RecordingInput::RecordingInput() : cursor(Point{100, 100}) {
  metrics = {{Metric::CxScreen, 1920},    {Metric::CyScreen, 1080},        {Metric::XVirtualScreen, 0},
             {Metric::YVirtualScreen, 0}, {Metric::CxVirtualScreen, 1920}, {Metric::CyVirtualScreen, 1080}};
  // Lower-case letters give their upper-case code, e.g. 'a' (0x61) gives 0x41; the 0x100 bit marks
  // the shifted character of a key, so 'A' gives 0x141.
  for (char16_t c = u'a'; c <= u'z'; ++c) layout[c] = static_cast<int16_t>(c - 0x20);
  for (char16_t c = u'A'; c <= u'Z'; ++c) layout[c] = static_cast<int16_t>(0x100 | c);
  for (char16_t c = u'0'; c <= u'9'; ++c) layout[c] = static_cast<int16_t>(c);
  // US punctuation: the unshifted and shifted characters of each key.
  const struct {
    char16_t plain, shifted;
    uint8_t vk;
  } keys[] = {{u'1', u'!', 0x31}, {u'2', u'@', 0x32}, {u'3', u'#', 0x33},  {u'4', u'$', 0x34},
              {u'5', u'%', 0x35}, {u'6', u'^', 0x36}, {u'7', u'&', 0x37},  {u'8', u'*', 0x38},
              {u'9', u'(', 0x39}, {u'0', u')', 0x30}, {u';', u':', 0xBA},  {u'=', u'+', 0xBB},
              {u',', u'<', 0xBC}, {u'-', u'_', 0xBD}, {u'.', u'>', 0xBE},  {u'/', u'?', 0xBF},
              {u'`', u'~', 0xC0}, {u'[', u'{', 0xDB}, {u'\\', u'|', 0xDC}, {u']', u'}', 0xDD},
              {u'\'', u'"', 0xDE}};
  for (const auto& k : keys) {
    layout[k.plain] = k.vk;
    layout[k.shifted] = static_cast<int16_t>(0x100 | k.vk);
  }
  layout[u' '] = 0x20;
  scan_codes = {{0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x1B, 0x01},
                {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50}, {0x31, 0x02}, {0x41, 0x1E}};
}

// Records are what SendInput is given; the wheel's carry is the X11 backend's.
uint32_t RecordingInput::send_input(std::span<const InputRecord> records, int record_size, WheelCarry*,
                                    const InputStop& stop) {
  size_t sent = 0;
  while (sent < records.size() && !(stop && starts_keystroke(records[sent]) && stop())) ++sent;
  calls.emplace_back(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(sent));
  record_sizes.push_back(record_size);
  // A queued result changes the returned count but not which records were stored.
  if (results.empty()) return static_cast<uint32_t>(sent);
  const uint32_t result = results.front();
  results.pop_front();
  return result;
}

int32_t RecordingInput::system_metric(int index) {
  auto it = metrics.find(index);
  return it == metrics.end() ? 0 : it->second;
}

int16_t RecordingInput::vk_key_scan(char16_t c) {
  auto it = layout.find(c);
  return it == layout.end() ? int16_t{-1} : it->second;
}

uint16_t RecordingInput::scan_code_of(uint16_t vk) {
  auto it = scan_codes.find(vk);
  return it == scan_codes.end() ? uint16_t{0} : it->second;
}

intptr_t RecordingInput::set_thread_dpi_awareness(intptr_t context) {
  // Returns the context set before, or 0 on the first call.
  const intptr_t previous = dpi_contexts.empty() ? 0 : dpi_contexts.back();
  dpi_contexts.push_back(context);
  return previous;
}

std::vector<InputRecord> RecordingInput::all_records() const {
  std::vector<InputRecord> out;
  for (const auto& call : calls) out.insert(out.end(), call.begin(), call.end());
  return out;
}

}  // namespace lf
