// The real server out of descriptors: it must wait instead of spinning, and let a phone in
// once descriptors are free again.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/phone_client.h"
#include "support/server_process.h"

namespace lf {
namespace {

using namespace std::chrono_literals;
using namespace lf::test;

// User plus system CPU time of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(DescriptorLimit, OutOfDescriptorsTheServerWaitsAndAPhoneGetsInAfterwards) {
  ServerHome home;
  const uint16_t port = free_tcp_port();
  home.write_config(port);
  ServerProcess server(home);
  ASSERT_TRUE(server.wait_for_line("PIN:"));
  {
    auto ready = PhoneClient::connect_when_ready(port);
    ASSERT_TRUE(ready) << ready.error().text;
  }
  // As under a low limit: 64 descriptors, hard and soft.
  const rlimit low{64, 64};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

  // From 16 addresses, so that the bound per address leaves them all the descriptors to take.
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i)
    idle.push_back(connect_tcp(port, ("127.0.0." + std::to_string(2 + i % 16)).c_str()));
  std::this_thread::sleep_for(500ms);
  const double before = cpu_seconds(server.pid());
  std::this_thread::sleep_for(2s);
  const double spent = cpu_seconds(server.pid()) - before;
  EXPECT_LT(spent, 0.5) << "the accept loop spins while out of descriptors";

  for (int fd : idle) ::close(fd);
  auto phone = PhoneClient::connect(port, 10s);
  ASSERT_TRUE(phone) << phone.error().text;
  EXPECT_EQ(phone->request(ping(5)), pong(5));
}

}  // namespace
}  // namespace lf
