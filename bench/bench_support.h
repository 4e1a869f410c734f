#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "oskven_entry.grpc.pb.h"

namespace bench {

// A stub on a connection of its own to 127.0.0.1:port.
std::unique_ptr<oskentry::OskvenEntry::Stub> NewStub(int port);

// Waits until a gRPC call to the port succeeds.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// The number in a "Field: value" line of /proc/<pid>/<file>, e.g. VmHWM (peak
// resident, KiB) or Threads of "status", Pss of "smaps_rollup"; -1 when
// absent.
long ProcNumber(pid_t pid, const char* file, const char* field);

// The median of the samples (sorted in place).
double Median(std::vector<double>& samples);

// a / b as text with three decimals.
std::string Ratio(double a, double b);

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H_
