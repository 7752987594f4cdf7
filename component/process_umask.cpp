/*
 * Scans /proc/self/status for its Umask line and parses the octal value after the colon; without
 * such a line, 077 is returned.
 */
#include "component/process_umask.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace qel {

mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  return 077;
}

}  // namespace qel
