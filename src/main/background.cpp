/*
 * Runs the background work of start-up: a PIN check once a second that logs each renewal, and the
 * listener thread that logs why serve ended.
 */
#include "main/background.h"

#include <thread>

#include "net/listener.h"
#include "store/log.h"
#include "store/secrets.h"

namespace lf {

bool pin_tick(SharedState& shared, MonoInstant now) {
  PinRead read;
  {
    std::lock_guard lock(shared.state_lock);
    read = current_pin(shared.state, now);
  }
  // The log line is written after the lock is released, from the copy of the PIN held in read.
  if (read.renewed)
    log_line(shared, pick_text("PIN caducado. PIN nuevo: " + read.pin, "PIN expired. New PIN: " + read.pin));
  return read.renewed;
}

void pin_ticker(SharedStatePtr shared) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pin_tick(*shared);
  }
}

void listener_thread(SharedStatePtr shared, TlsServerConfig config, uint16_t port) {
  auto r = serve(shared, std::move(config));
  if (!r) {
    const std::string p = std::to_string(port);
    log_line(*shared, pick_text("Error en el puerto " + p + ": " + r.error().text,
                                "Error on port " + p + ": " + r.error().text));
  }
}

}  // namespace lf
