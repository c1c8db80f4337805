// lanternfig-server: the PC side of the phone remote control.
#include "main/startup.h"

int main(int argc, char** argv) {
  return lf::run_program(argc, argv);
}
