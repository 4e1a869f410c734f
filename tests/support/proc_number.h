#ifndef TESTS_SUPPORT_PROC_NUMBER_H_
#define TESTS_SUPPORT_PROC_NUMBER_H_

#include <sys/types.h>

namespace testsupport {

// The number in a "Field: value" line of /proc/<pid>/<file>, e.g. VmRSS
// (resident, KiB), VmHWM (peak resident) or Threads of "status", Pss of
// "smaps_rollup"; -1 when absent.
long ProcNumber(pid_t pid, const char* file, const char* field);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PROC_NUMBER_H_
