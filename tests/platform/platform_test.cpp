/*
 * Tests the platform lookups against a controlled environment. It covers folder resolution from
 * XDG variables and HOME, and the device name from COMPUTERNAME with a host-name fallback. It also
 * checks that the default-route IPv4 address is one listed among the network adapters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/computer_name.h"
#include "platform/folders.h"
#include "platform/local_address.h"
#include "support/scoped_env.h"

namespace lf::platform {
namespace {

TEST(Folders, FollowXdgThenHome) {
  test::ScopedEnv env;
  env.set("HOME", "/tmp/h");
  env.set("XDG_CONFIG_HOME", "/tmp/c");
  // A relative XDG_DATA_HOME is ignored, so data_home falls back to HOME/.local/share while
  // XDG_CONFIG_HOME still wins.
  env.set("XDG_DATA_HOME", "relative/is/ignored");
  auto f = app_folders();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config_dir, "/tmp/c/lanternfig");
  EXPECT_EQ(f->data_home, "/tmp/h/.local/share");

  env.unset("XDG_CONFIG_HOME");
  env.unset("XDG_DATA_HOME");
  f = app_folders();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->config_dir, "/tmp/h/.config/lanternfig");
  EXPECT_EQ(*home_folder(), "/tmp/h");

  // Without HOME the passwd entry answers.
  env.unset("HOME");
  ASSERT_TRUE(home_folder());
  EXPECT_TRUE(home_folder()->is_absolute());
}

TEST(ComputerName, ComputerNameThenHostName) {
  test::ScopedEnv env;
  env.set("COMPUTERNAME", "Office");
  EXPECT_EQ(default_device_name(), "Office");
  // With HOSTNAME unset, the expected name is the kernel host name from gethostname, not a value
  // from the environment.
  env.set("COMPUTERNAME", "\xff");  // not valid Unicode: passed over
  env.unset("HOSTNAME");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(default_device_name(), host);
}

TEST(LocalAddress, DefaultRouteAddressIsAnAdapterAddress) {
  auto adapters = network_adapters();
  bool has_loopback = false;
  for (const auto& a : adapters)
    for (const auto& ip : a.ipv4) has_loopback |= ip == "127.0.0.1";
  EXPECT_TRUE(has_loopback);
  // The adapter check is made only where a default route exists.
  if (auto ip = default_route_ipv4()) {
    bool found = false;
    for (const auto& a : adapters)
      for (const auto& i : a.ipv4) found |= i == *ip;
    EXPECT_TRUE(found) << *ip;
  }
}

}  // namespace
}  // namespace lf::platform
