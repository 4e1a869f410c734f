/*
 * Scans a /proc file for the first line starting with "Field:" and parses the number after it.
 */
#include "proc_number.h"

#include <fstream>
#include <string>

namespace testsupport {

long ProcNumber(pid_t pid, const char* file, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    // rfind from position 0 tests only the prefix.
    if (line.rfind(prefix, 0) == 0)
      return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace testsupport
