#include "main/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/write_all.h"
#include "discovery/discovery_responder.h"
#include "main/background.h"
#include "main/banner.h"
#include "main/file_limit.h"
#include "net/listener.h"
#include "platform/broken_pipe.h"
#include "platform/folders.h"
#include "platform/local_address.h"
#include "platform/message_box.h"
#include "protocol/discovery_reply.h"
#include "store/config.h"
#include "store/secrets.h"
#include "store/tls_identity.h"
#include "store/uuid.h"
#include "ui/app_icon.h"
#include "ui/desktop.h"

namespace lf {

namespace {

bool has_switch(int argc, char** argv, const char* name) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// Detached threads may still be running; leave without running static destructors under them.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

template <typename T>
T or_exit(Result<T> r, bool headless) {
  if (!r) error_exit(r.error(), headless);
  return std::move(*r);
}

}  // namespace

std::string error_box_text(const IoError& error) {
  if (error.kind == ErrorKind::AddrInUse)
    return "Lanternfig ya está abierto. Búscalo en los iconos junto al reloj.";
  return "Lanternfig no ha podido arrancar:\n\n" + error.text;
}

void error_exit(const IoError& error, bool headless) {
  (void)write_all(STDERR_FILENO, "lanternfig-server: " + error.text + "\n");  // the exit code still tells
  if (!headless) platform::show_message_box(error_box_text(error));
  end_process(1);
}

int run_program(int argc, char** argv) {
  const bool headless = has_switch(argc, argv, "--headless");
  // The process keeps the terminal it was started from; there is no console to attach.
  // Standard output that cannot be written must not end the process, from the banner on.
  platform::fail_writes_on_broken_pipe();
  raise_open_file_limit();

  const platform::AppFolders folders = or_exit(platform::app_folders(), headless);
  PairingState state = or_exit(load_config(folders.config_dir), headless);
  const TlsIdentity identity = or_exit(load_tls_identity(state.config_dir), headless);
  const TlsServerConfig tls = or_exit(build_tls_server_config(identity.cert_der, identity.key_der), headless);
  const std::string local_ip = platform::default_route_ipv4().value_or("?");
  std::vector<uint8_t> reply = build_discovery_reply(server_id_bytes(state.config.server_id),
                                                     state.config.port, state.config.device_name);

  auto shared = std::make_shared<SharedState>();
  shared->fingerprint = identity.fingerprint;
  shared->port = state.config.port;
  shared->state = std::move(state);

  {
    std::lock_guard lock(shared->state_lock);
    PairingState& s = shared->state;
    const PinRead pin = current_pin(s);
    print_banner({s.config.device_name, local_ip, s.config.port, shared->fingerprint, pin.pin, s.config_dir});
  }

  // Window mode: a taken port means another instance is running. The probe comes before any
  // thread starts: the toolkit draws the error box in a forked child, which must not inherit a
  // lock (the allocator's, say) that another thread held at the fork.
  const uint16_t port = shared->port;
  if (!headless) or_exit(bind_listener(port), false).reset();

  std::thread(discovery_responder, std::move(reply)).detach();
  std::thread(pin_ticker, shared).detach();

  if (headless) {
    auto r = serve(std::move(shared), tls);
    error_exit(r.error(), true);
  }

  std::thread(listener_thread, shared, tls, port).detach();

  const bool start_hidden = has_switch(argc, argv, "--tray");
  std::vector<uint8_t> icon = render_app_icon(64);
  if (auto r = run_desktop(std::move(shared), start_hidden, std::move(icon)); !r)
    error_exit(IoError{ErrorKind::Other, r.error().text}, false);
  end_process(0);
}

}  // namespace lf
