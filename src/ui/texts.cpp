/*
 * Formats the window's computed strings, each choosing Spanish or English wording through
 * spanish_ui or pick_text.
 */
#include "ui/texts.h"

#include <algorithm>
#include <cstdio>

#include "store/log.h"

namespace lf {

// The thresholds use integer division: 5400 s gives "1 h", and 100000 s is below 172800, so it
// reads as one day.
std::string relative_time_text(uint64_t s) {
  const bool es = spanish_ui();
  if (s < 60) return es ? "hace un momento" : "just now";
  if (s < 3600) return es ? "hace " + std::to_string(s / 60) + " min" : std::to_string(s / 60) + " min ago";
  if (s < 86400) return es ? "hace " + std::to_string(s / 3600) + " h" : std::to_string(s / 3600) + " h ago";
  if (s < 172800) return es ? "hace 1 día" : "1 day ago";
  return es ? "hace " + std::to_string(s / 86400) + " días" : std::to_string(s / 86400) + " days ago";
}

std::string countdown_text(std::chrono::nanoseconds time_left) {
  // Truncates to whole seconds and clamps negatives to 0, so 299.9 s shows 4:59 and an expired
  // time shows 0:00.
  const int64_t s = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(time_left).count());
  char clock[32];
  std::snprintf(clock, sizeof clock, "%lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return pick_text("Caduca en", "Expires in") + " " + clock;
}

std::string pin_groups_text(const std::string& pin) {
  // A PIN shorter than three characters keeps a trailing space: "12" becomes "12 ".
  const size_t head = std::min<size_t>(3, pin.size());
  return pin.substr(0, head) + " " + pin.substr(head);
}

std::string status_addresses(const std::vector<AdapterAddress>& adapters, const std::string& preferred) {
  std::vector<std::string> texts;
  for (const auto& a : adapters) {
    // Skips adapters without IPv4, 127.x loopback and 169.254.x link-local addresses.
    if (!a.ipv4 || a.v4[0] == 127 || (a.v4[0] == 169 && a.v4[1] == 254)) continue;
    texts.push_back(std::to_string(a.v4[0]) + "." + std::to_string(a.v4[1]) + "." + std::to_string(a.v4[2]) +
                    "." + std::to_string(a.v4[3]));
  }
  // The stable sort moves every copy of preferred to the front and keeps the rest in adapter
  // order, so unique below only merges repeats that end up side by side.
  std::stable_sort(texts.begin(), texts.end(), [&](const std::string& l, const std::string& r) {
    return (l == preferred ? 0 : 1) < (r == preferred ? 0 : 1);
  });
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  std::string joined;
  for (const auto& t : texts) {
    if (!joined.empty()) joined += " / ";
    joined += t;
  }
  return joined;
}

std::string status_line_text(const std::string& addresses, uint16_t port) {
  return pick_text("Listo en", "Ready on") + " " + addresses + " · " + pick_text("puerto", "port") + " " +
         std::to_string(port);
}

}  // namespace lf
