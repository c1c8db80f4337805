/*
 * Each test gets a fresh Xvfb in SetUp. start_server then picks a free port, writes the config and
 * starts the server, and TearDown ends both.
 */
#include "support/server_on_display.h"

namespace lf::test {

void ServerOnDisplay::SetUp() {
  xvfb_ = std::make_unique<XvfbDisplay>("1920x1080x24");
  if (!xvfb_->running()) GTEST_SKIP() << "Xvfb could not be started (scripts/setup installs it)";
}

void ServerOnDisplay::start_server(std::string_view extra_config,
                                   std::vector<std::pair<std::string, std::string>> env, bool with_display) {
  port_ = free_tcp_port();
  home_.write_config(port_, extra_config);
  ServerOptions options;
  if (with_display) options.env.emplace_back("DISPLAY", xvfb_->name());
  options.env.insert(options.env.end(), env.begin(), env.end());
  server_.emplace(home_, std::move(options));
  // When the PIN line is missing, this fails the test fatally but returns only from start_server.
  ASSERT_TRUE(server_->wait_for_line("PIN:"));
}

void ServerOnDisplay::TearDown() {
  server_.reset();
  xvfb_.reset();
}

}  // namespace lf::test
