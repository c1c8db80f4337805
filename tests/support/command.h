#pragma once
// Runs a helper program for a test and captures what it prints.

#include <string>
#include <vector>

namespace lf::test {

struct CommandResult {
  int exit_code = -1;
  std::string out;  // standard output and standard error together
};

// Runs argv[0] (looked up on PATH) without a shell.
CommandResult run_command(const std::vector<std::string>& argv);

// True when the program can be found on PATH.
bool have_program(const std::string& name);

}  // namespace lf::test
