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

// VmRSS or VmHWM (peak) of a process from /proc/<pid>/status, in KiB.
long StatusKib(pid_t pid, const char* field);

// The median of the samples (sorted in place).
double Median(std::vector<double>& samples);

// "12.3x" style text of a / b.
std::string Ratio(double a, double b);

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H_
