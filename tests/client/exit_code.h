#ifndef TESTS_CLIENT_EXIT_CODE_H_
#define TESTS_CLIENT_EXIT_CODE_H_

#include <chrono>

#include "process.h"

namespace testsupport {

// Waits for the child to end: its exit code, 128 + the signal number when a
// signal ended it, -1 when it still runs after the time given.
inline int ExitCode(
    testsupport::ChildProcess& child,
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto status = child.wait(timeout);
  if (!status) return -1;
  return status->exited ? status->code : 128 + status->signal_number;
}

}  // namespace testsupport

#endif  // TESTS_CLIENT_EXIT_CODE_H_
