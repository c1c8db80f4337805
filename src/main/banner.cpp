/*
 * Builds the start-up banner as text lines from the facts given and writes them to standard output
 * one by one.
 */
#include "main/banner.h"

#include <unistd.h>

#include <cerrno>

#include "base/write_all.h"
#include "store/tls_identity.h"

namespace lf {

std::vector<std::string> banner_lines(const BannerFacts& f) {
  // The fingerprint line shows only short_fingerprint's part, after an ellipsis.
  return {
      "lanternfig-server listo",
      "  PC:      " + f.device_name,
      "  IP:      " + f.local_ip + "  puerto " + std::to_string(f.port),
      "  Huella:  \u2026" + short_fingerprint(f.fingerprint) + "  (debe coincidir con la del m\u00f3vil)",
      "  PIN:     " + f.pin + "  (caduca en 5 min)",
      "  Config:  " + f.config_dir.string(),
  };
}

void print_banner(const BannerFacts& facts) {
  for (const std::string& line : banner_lines(facts)) {
    (void)write_all(STDOUT_FILENO, line + "\n");  // a closed terminal must not stop the start
  }
}

}  // namespace lf
