#include "bench_support.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace bench {

std::unique_ptr<oskentry::OskvenEntry::Stub> NewStub(int port) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return oskentry::OskvenEntry::NewStub(
      grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                grpc::InsecureChannelCredentials(), args));
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto stub = NewStub(port);
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() + timeout);
  oskentry::OskCommonReply reply;
  return stub->oskFocus(&context, oskentry::SintRequest(), &reply).ok();
}

long ProcNumber(pid_t pid, const char* file, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

double Median(std::vector<double>& samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

std::string Ratio(double a, double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", b > 0 ? a / b : 0.0);
  return text;
}

}  // namespace bench
