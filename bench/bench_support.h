#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// Waits until a gRPC call to the port succeeds.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// The median of the samples (sorted in place).
double Median(std::vector<double>& samples);

// a / b as text with three decimals.
std::string Ratio(double a, double b);

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H_
