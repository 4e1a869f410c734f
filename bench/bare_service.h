#ifndef BENCH_BARE_SERVICE_H_
#define BENCH_BARE_SERVICE_H_

#include <string>

namespace bench {

// Serves the benchmarks' yardstick on 0.0.0.0:port until killed: an
// OskvenEntry service built from the same generated code that only answers
// (state false), with no camera, no lock and no watchdog. Prints the same
// "Server listening" line as oskven_server once it accepts calls.
int ServeBare(const std::string& port);

}  // namespace bench

#endif  // BENCH_BARE_SERVICE_H_
