/*
 * Builds the pairing link from host, port, server id, fingerprint and the 16-byte secret as
 * lowercase hex; pairing_url reads these values from the shared state while holding its lock.
 */
#include "ui/pairing_url.h"

#include "platform/local_ip.h"
#include "store/secrets.h"

namespace lf {

std::string pairing_url_text(std::string_view host, uint16_t port, std::string_view server_id,
                             std::string_view fingerprint, const std::array<uint8_t, 16>& secret) {
  std::string url = "lanternfig://pair?h=";
  url += host;
  url += "&p=" + std::to_string(port) + "&id=";
  url += server_id;
  url += "&fp=";
  url += fingerprint;
  url += "&s=" + hex_lower(secret);
  return url;
}

std::string pairing_url(SharedState& shared) {
  // The lock is held for the whole call, so the secret and the server id come from the same state.
  std::lock_guard lock(shared.state_lock);
  const auto secret = current_qr_secret(shared.state);
  return pairing_url_text(local_ip_text(), shared.port, shared.state.config.server_id, shared.fingerprint,
                          secret);
}

}  // namespace lf
