// Suppressed oskPan calls per second through oskven_server against the same
// calls to the bare service, driven by h2load on 8 connections with 4
// streams each, the services taking turns round by round; and the memory of
// both and of the bare service with libcurl started (which takes the same
// load), idle and after that load. Run by hand, as root (the fake camera
// takes port 80 of 127.0.0.120; the services ports 31010-31012):
//   build/bench/bench_throughput [seconds per round, default 3]
//                                [rounds, default 5]
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fake_camera.h"
#include "h2load_client.h"
#include "new_stub.h"
#include "proc_number.h"
#include "process.h"

namespace {

constexpr char kCamera[] = "127.0.0.120";
constexpr int kServerPort = 31010;
constexpr int kBarePort = 31011;
constexpr int kBareCurlPort = 31012;
constexpr int kConnections = 8;
constexpr int kStreams = 4;

// One grpc++ call first: it must succeed, and on the server it is the pan
// that reaches the camera (again after an auto-stop), so that every call
// h2load makes is a suppressed repeat.
bool PanOnce(int port) {
  auto stub = testsupport::NewStub(port);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(10));
  oskentry::MoveRequest posi;
  posi.set_direction(oskentry::posi);
  oskentry::OskCommonReply reply;
  return stub->oskPan(&context, posi, &reply).ok();
}

struct Measured {
  const char* name;
  testsupport::ChildProcess* process;
  int port;
  long idle_peak = 0;  // VmHWM before any call, KiB
};

void PrintMemory(const Measured& m) {
  const pid_t pid = m.process->pid();
  std::printf("%-14s %10ld %10ld %10ld %10ld %10ld %8ld\n", m.name, m.idle_peak,
              testsupport::ProcNumber(pid, "status", "VmHWM"),
              testsupport::ProcNumber(pid, "status", "RssAnon"),
              testsupport::ProcNumber(pid, "status", "RssFile"),
              testsupport::ProcNumber(pid, "smaps_rollup", "Pss"),
              testsupport::ProcNumber(pid, "status", "Threads"));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!bench::H2LoadClient::Installed()) {
    std::fprintf(stderr,
                 "%s is missing: install the Debian package nghttp2-client "
                 "(scripts/setup.sh does)\n",
                 bench::H2LoadClient::kPath);
    return 2;
  }
  oskentry::MoveRequest posi;
  posi.set_direction(oskentry::posi);
  const bench::H2LoadClient h2load("/oskentry.OskvenEntry/oskPan",
                                   posi.SerializeAsString(), kConnections,
                                   kStreams);

  simulator::FakeCamera camera(kCamera, "admin", "secret");
  testsupport::ChildProcess server({OSKVEN_SERVER_PATH, "-i", kCamera, "-p",
                                    std::to_string(kServerPort), "-u", "admin",
                                    "-k", "secret"});
  testsupport::ChildProcess bare(
      {OSKVEN_BARE_SERVICE_PATH, std::to_string(kBarePort)});
  testsupport::ChildProcess bare_curl(
      {OSKVEN_BARE_SERVICE_CURL_PATH, std::to_string(kBareCurlPort)});
  Measured measured[] = {{"oskven_server", &server, kServerPort},
                         {"bare", &bare, kBarePort},
                         {"bare+libcurl", &bare_curl, kBareCurlPort}};
  for (Measured& m : measured) {
    if (!m.process->wait_for_stdout("Server listening",
                                    std::chrono::seconds(20))) {
      std::fprintf(stderr, "%s did not start\n%s", m.name,
                   m.process->stderr_text().c_str());
      return 1;
    }
    m.idle_peak = testsupport::ProcNumber(m.process->pid(), "status", "VmHWM");
  }

  std::printf(
      "oskPan (suppressed repeats) by h2load, %d connections x %d streams, "
      "%.1f s per round\n",
      kConnections, kStreams, seconds);
  std::printf("%6s %16s %16s %16s %8s\n", "round", "server calls/s",
              "bare calls/s", "+libcurl calls/s", "ratio");
  // The services take turns so that a change in the machine's load reaches
  // all of them; the one with libcurl takes the same load so that its peak
  // compares.
  std::vector<double> server_rates, bare_rates, curl_rates, ratios;
  for (int round = 1; round <= rounds; ++round) {
    double rate[3];
    for (int i = 0; i < 3; ++i) {
      const std::optional<double> r =
          PanOnce(measured[i].port)
              ? h2load.CallsPerSecond(measured[i].port, seconds)
              : std::nullopt;
      if (!r) {
        std::fprintf(stderr, "no figure for %s\n", measured[i].name);
        return 1;
      }
      rate[i] = *r;
    }
    server_rates.push_back(rate[0]);
    bare_rates.push_back(rate[1]);
    curl_rates.push_back(rate[2]);
    ratios.push_back(rate[0] / rate[1]);
    std::printf("%6d %16.0f %16.0f %16.0f %8s\n", round, rate[0], rate[1],
                rate[2], bench::Ratio(rate[0], rate[1]).c_str());
  }
  std::printf("%6s %16.0f %16.0f %16.0f %8.3f\n", "median",
              bench::Median(server_rates), bench::Median(bare_rates),
              bench::Median(curl_rates), bench::Median(ratios));
  std::printf("server/bare, median of the rounds: %.3f (target >= 0.95)\n",
              bench::Median(ratios));
  std::printf(
      "\nmemory, KiB: peak before any call and after the load, then after the "
      "load\nresident anonymous, resident file-backed, proportional share "
      "(Pss),\nand thread count\n");
  std::printf("%-14s %10s %10s %10s %10s %10s %8s\n", "", "idle peak",
              "load peak", "anon", "file", "Pss", "threads");
  for (const Measured& m : measured) PrintMemory(m);
  const long server_peak =
      testsupport::ProcNumber(server.pid(), "status", "VmHWM");
  std::printf(
      "server/bare under load %s, server/(bare+libcurl) under load %s\n",
      bench::Ratio(server_peak,
                   testsupport::ProcNumber(bare.pid(), "status", "VmHWM"))
          .c_str(),
      bench::Ratio(server_peak,
                   testsupport::ProcNumber(bare_curl.pid(), "status", "VmHWM"))
          .c_str());
  for (const Measured& m : measured) {
    m.process->send_signal(SIGTERM);
    m.process->wait(std::chrono::seconds(10));
  }
  return 0;
}
