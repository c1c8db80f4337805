#pragma once
// Start-up and the one error exit.

#include <string>

#include "base/result.h"

namespace lf {

// The whole program: start-up, then window or headless mode. Returns the exit code.
int run_program(int argc, char** argv);

// The message-box text for a start-up failure (Spanish only).
std::string error_box_text(const IoError& error);

// Prints "lanternfig-server: <text>" to standard error, shows the box unless headless, and
// ends the process with code 1.
[[noreturn]] void error_exit(const IoError& error, bool headless);

}  // namespace lf
