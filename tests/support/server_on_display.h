#pragma once
// The end-to-end fixture of the screen and stream tests: a private 1920x1080 Xvfb, the real
// server on a free port with its own home, and phones paired by the PIN it logs.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/paired_phone.h"
#include "support/phone_client.h"
#include "support/server_process.h"
#include "support/xvfb_display.h"

namespace lf::test {

class ServerOnDisplay : public ::testing::Test {
 protected:
  // Starts the display; skips the test when Xvfb cannot be started.
  void SetUp() override;
  // Writes config.toml with `extra_config`, starts the binary (with DISPLAY naming the test's
  // display when `with_display`, and `env` added) and waits for its PIN line.
  void start_server(std::string_view extra_config = "",
                    std::vector<std::pair<std::string, std::string>> env = {}, bool with_display = true);
  PhoneClient paired_phone(const DeviceId& id, std::string_view name) {
    return connect_paired(port_, *server_, id, name);
  }
  // The server goes before its display.
  void TearDown() override;

  std::unique_ptr<XvfbDisplay> xvfb_;
  ServerHome home_;
  uint16_t port_ = 0;
  std::optional<ServerProcess> server_;
};

}  // namespace lf::test
