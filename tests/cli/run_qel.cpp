/*
 * Runs the tool through the shell with its streams in files of the folder: RunQel writes `input`
 * to .in and empties .out, then reads .out and .err back through Slurp.
 */
#include "tests/cli/run_qel.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qel_test {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Result RunQel(const TempFolder& folder, const std::string& args, const std::string& input, const std::string& output) {
  WriteFile(folder / ".in", std::vector<std::uint8_t>(input.begin(), input.end()));
  WriteFile(folder / ".out", {});
  // `setsid -w` waits for the tool and passes on its exit status.
  const std::string command =
      "cd '" + folder.path().string() + "' && setsid -w '" + QEL_TOOL + "' " + args + " < .in > " + output + " 2> .err";
  const int raw = std::system(command.c_str());
  return {WEXITSTATUS(raw), Slurp(folder / ".out"), Slurp(folder / ".err")};
}

}  // namespace qel_test
