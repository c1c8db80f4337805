/*
 * Checks three start-up pieces on their own, with no server process: the six banner lines built
 * from given values, the error box text chosen by error kind, and the PIN renewal tick. The PIN
 * test sets LANTERNFIG_LANG to en first, so the log line it expects is in English.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "main/background.h"
#include "main/banner.h"
#include "main/startup.h"
#include "store/log.h"

namespace lf {
namespace {

using namespace std::chrono_literals;

TEST(Banner, SixAlignedLines) {
  // The fingerprint is 60 'a' characters followed by "9f0a", and the banner's fingerprint line
  // shows only "9F0A", upper-cased, after the ellipsis.
  const auto lines = banner_lines(
      {"Caf\xc3\xa9 PC", "?", 47800, std::string(60, 'a') + "9f0a", "004217", "/home/u/.config/lanternfig"});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "lanternfig-server listo");
  EXPECT_EQ(lines[1], "  PC:      Caf\xc3\xa9 PC");
  EXPECT_EQ(lines[2], "  IP:      ?  puerto 47800");
  EXPECT_EQ(lines[3],
            "  Huella:  \xe2\x80\xa6"
            "9F0A  (debe coincidir con la del m\xc3\xb3vil)");
  EXPECT_EQ(lines[4], "  PIN:     004217  (caduca en 5 min)");
  EXPECT_EQ(lines[5], "  Config:  /home/u/.config/lanternfig");
}

// Only AddrInUse gives the fixed already-open text; any other kind gets the general heading, a
// blank line and then the error's own message.
TEST(ErrorExit, BoxTextDependsOnlyOnAddressInUse) {
  EXPECT_EQ(error_box_text({ErrorKind::AddrInUse, "Address already in use (os error 98)"}),
            "Lanternfig ya está abierto. Búscalo en los iconos junto al reloj.");
  EXPECT_EQ(error_box_text({ErrorKind::NotFound, "no config dir"}),
            "Lanternfig no ha podido arrancar:\n\nno config dir");
}

// The PIN is made at t0: at 300 s it is not yet renewed, at 301 s it is renewed and logged once,
// and a tick one second after that renewal makes no new PIN and no new line.
TEST(PinTicker, LogsOnlyTheRenewalsItMakes) {
  setenv("LANTERNFIG_LANG", "en", 1);
  SharedState shared;
  const MonoInstant t0 = MonoClock::now();
  shared.state.pin = "111111";
  shared.state.pin_created = t0;
  EXPECT_FALSE(pin_tick(shared, t0 + 300s));
  EXPECT_TRUE(shared.log_lines.empty());
  EXPECT_TRUE(pin_tick(shared, t0 + 301s));
  ASSERT_EQ(shared.log_lines.size(), 1u);
  EXPECT_EQ(shared.log_lines[0], "PIN expired. New PIN: " + shared.state.pin);
  EXPECT_FALSE(pin_tick(shared, t0 + 302s));
  EXPECT_EQ(shared.log_lines.size(), 1u);
}

}  // namespace
}  // namespace lf
