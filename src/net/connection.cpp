/*
 * Carries one accepted phone socket through socket options, TLS, the Hello deadline and
 * phone_session, then releases what it held and logs its close. The connection starts counted as a
 * stranger: register_session drops that count once the phone authenticates, and connection_thread
 * releases it otherwise, picking the stranger log for the close line. The active_sessions list is
 * guarded by sessions_lock and the paired devices by state_lock, and no code here holds both at
 * once.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "net/connection_context.h"
#include "net/connection_limits.h"
#include "net/hello_gate.h"
#include "net/phone_session.h"
#include "store/log.h"

namespace lf {

namespace {

constexpr int kSocketTimeoutMs = 10000;

Result<void> set_socket_options(int fd) {
  const int one = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) return fail_errno(errno);
  // 10000 ms gives 10 seconds and (10000 % 1000) * 1000 = 0 microseconds, so each blocking read or
  // write returns an error after 10 s without progress.
  const timeval tv{kSocketTimeoutMs / 1000, (kSocketTimeoutMs % 1000) * 1000};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail_errno(errno);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return fail_errno(errno);
  return {};
}

Result<void> serve_connection(int fd, SharedState& shared, const TlsServerConfig& config,
                              uint64_t session_id) {
  // Taken before the options and the handshake, so the Hello deadline also covers the TLS
  // handshake.
  const MonoInstant accepted = MonoClock::now();
  if (auto r = set_socket_options(fd); !r) {
    ::close(fd);
    return r;
  }
  auto stream = TlsStream::accept(config, fd);  // closes fd on failure
  if (!stream) return std::unexpected(stream.error());

  HelloGate gate(*stream, accepted + kHelloDeadline);
  ConnectionContext context;
  // Each lambda holds its own copy of the hangup handle, not a reference to the stream.
  context.end_connection = [hangup = stream->hangup()] { hangup->end(); };
  context.connection_ended = [hangup = stream->hangup()] { return hangup->ended(); };
  Result<void> outcome = phone_session(gate, shared, context, session_id);
  context.release();  // before the socket closes, so nothing stays held after the phone leaves
  return outcome;     // the stream goes here and closes the socket
}

}  // namespace

std::string peer_text(const sockaddr_in& addr) {
  // Any family other than IPv4 gives an empty text.
  if (addr.sin_family != AF_INET) return {};
  char ip[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip)) return {};
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

std::string peer_text(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return peer_text(addr);
}

std::string refused_line(const sockaddr_in& peer, StrangerSlots::Take why, const StrangerSlots& slots) {
  const std::string p = peer_text(peer);
  if (why == StrangerSlots::Take::AddressInUse) {
    const std::string n = std::to_string(slots.per_address());
    return pick_text(
        "[" + p + "] cerrada al aceptarla: ya hay " + n + " conexiones sin autenticar desde su dirección",
        "[" + p + "] closed at once: " + n + " connections from its address are not yet authenticated");
  }
  const std::string n = std::to_string(slots.capacity());
  return pick_text("[" + p + "] cerrada al aceptarla: ya hay " + n + " conexiones sin autenticar",
                   "[" + p + "] closed at once: " + n + " connections are not yet authenticated");
}

std::string session_closed_line(const std::string& peer, const Result<void>& outcome) {
  if (outcome) return pick_text("[" + peer + "] sesión cerrada", "[" + peer + "] session closed");
  return pick_text("[" + peer + "] sesión cerrada: " + outcome.error().text,
                   "[" + peer + "] session closed: " + outcome.error().text);
}

void connection_thread(int fd, uint32_t address, SharedStatePtr shared, TlsServerConfig config) {
  const std::string peer = peer_text(fd);
  // fetch_add hands each connection a distinct id; adopt ties the slot the accept loop took to
  // that id.
  const uint64_t session_id = shared->next_session_id.fetch_add(1);
  shared->strangers.adopt(session_id, address);

  const Result<void> outcome = serve_connection(fd, *shared, config, session_id);
  // The result picks which log the close line goes to; register_session already released the slot
  // of a phone that authenticated.
  const bool stranger = shared->strangers.release(session_id);

  {
    std::lock_guard lock(shared->sessions_lock);
    // Removes the entry register_session may have added; a connection that never registered
    // matches nothing.
    std::erase_if(shared->active_sessions,
                  [&](const ActiveSession& s) { return s.session_id == session_id; });
  }
  (stranger ? log_stranger_line : log_line)(*shared, session_closed_line(peer, outcome));
  // Trims at once when no stranger remains, otherwise at most once a second.
  trim_freed_memory(shared->strangers.in_use() == 0);
}

bool register_session(SharedState& shared, uint64_t session_id, const std::string& device_id,
                      std::function<void()> end_connection) {
  // An authenticated phone no longer counts against the stranger limits.
  shared.strangers.release(session_id);
  {
    std::lock_guard lock(shared.sessions_lock);
    shared.active_sessions.push_back(
        ActiveSession{device_id, MonoClock::now(), session_id, std::move(end_connection)});
  }
  // Listed first, checked after, each under its own lock: a Forget that removed the device
  // before this check is seen here, one after it finds the session listed and ends it.
  bool paired = false;
  {
    std::lock_guard state(shared.state_lock);
    paired = std::ranges::any_of(shared.state.config.paired_devices,
                                 [&](const PairedDevice& d) { return d.device_id == device_id; });
  }
  if (!paired) {
    std::lock_guard lock(shared.sessions_lock);
    // Undoes the listing above, matched by session id, since the device was forgotten meanwhile.
    std::erase_if(shared.active_sessions, [&](const ActiveSession& s) { return s.session_id == session_id; });
    return false;
  }
  shared.repaint_notifier.notify();
  return true;
}

}  // namespace lf
