#pragma once
// Runs the command line tool as a user would, for the tool's tests.
#include <string>

#include "tests/support/temp_folder.h"

namespace qel_test {

struct Result {
  int exit_status;
  std::string out, err;
};

std::string Slurp(const std::string& path);

// Runs `qel ARGS` in `folder` with `input` on standard input and standard
// output into `output`, in a session of its own so that it has no terminal
// to ask on.
Result RunQel(const TempFolder& folder, const std::string& args, const std::string& input = "",
              const std::string& output = ".out");

}  // namespace qel_test
