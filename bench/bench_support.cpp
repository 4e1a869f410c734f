/*
 * Helpers shared by the benches: WaitForPort probes a port with one oskFocus call that waits for
 * the channel to become ready until the deadline; Median and Ratio reduce samples to the printed
 * figures.
 */
#include "bench_support.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cstdio>

#include "new_stub.h"

namespace bench {

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto stub = testsupport::NewStub(port);
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  oskentry::OskCommonReply reply;
  return stub->oskFocus(&context, oskentry::SintRequest(), &reply).ok();
}

double Median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  // With an odd count the middle sample is returned; with four samples, for example, it is the
  // mean of samples[1] and samples[2].
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

std::string Ratio(double a, double b) {
  char text[32];
  // A b of zero or less gives "0.000" instead of dividing.
  std::snprintf(text, sizeof text, "%.3f", b > 0 ? a / b : 0.0);
  return text;
}

}  // namespace bench
