// Coverage for libFuzzer from g++: g++ calls __sanitizer_cov_trace_pc at every basic block,
// which today's libFuzzer no longer counts, so each call site is hashed into 8-bit counters
// registered the way clang's inline counters are. The comparison hooks libFuzzer has;
// the floating-point ones g++ also emits are not used for guidance.
#include <cstddef>
#include <cstdint>

namespace {
alignas(64) std::uint8_t counters[1 << 18];
}

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

__attribute__((constructor, no_sanitize_coverage)) static void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + sizeof counters);
}

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& c = counters[(pc ^ (pc >> 18)) & (sizeof counters - 1)];
  c = static_cast<std::uint8_t>(c + 1);
}

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
