// Suppressed oskPan calls per second through oskven_server against the same
// calls to the bare service, with 1, 8 and 32 clients; and the peak resident
// memory of both, idle and under that load. Run by hand, as root (the fake
// camera takes port 80 of 127.0.0.120):
//   build/bench/bench_throughput [seconds per round, default 3]
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fake_camera.h"
#include "process.h"

namespace {

constexpr char kCamera[] = "127.0.0.120";
constexpr int kServerPort = 31010;
constexpr int kBarePort = 31011;

// Calls per second from `clients` threads, each sending oskPan posi in a
// loop; after the first call every one is a suppressed repeat.
double CallsPerSecond(int port, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      auto stub = bench::NewStub(port);
      oskentry::MoveRequest posi;
      posi.set_direction(oskentry::posi);
      while (!stop) {
        grpc::ClientContext context;
        oskentry::OskCommonReply reply;
        if (stub->oskPan(&context, posi, &reply).ok()) {
          ++calls;
        } else {
          ++failures;
        }
      }
    });
  }
  // Let connections settle before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long start = calls.load();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long end = calls.load();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
          .count();
  stop = true;
  for (std::thread& t : threads) t.join();
  if (failures > 0) std::fprintf(stderr, "%ld failed calls\n", failures.load());
  return (end - start) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  testsupport::FakeCamera camera(kCamera, "admin", "secret");
  testsupport::ChildProcess server({OSKVEN_SERVER_PATH, "-i", kCamera, "-p",
                                    std::to_string(kServerPort), "-u", "admin",
                                    "-k", "secret"});
  testsupport::ChildProcess bare(
      {OSKVEN_BARE_SERVICE_PATH, std::to_string(kBarePort)});
  for (auto* p : {&server, &bare}) {
    if (!p->wait_for_stdout("Server listening", std::chrono::seconds(20))) {
      std::fprintf(stderr, "a server did not start\n%s",
                   p->stderr_text().c_str());
      return 1;
    }
  }
  const long server_idle = bench::StatusKib(server.pid(), "VmHWM");
  const long bare_idle = bench::StatusKib(bare.pid(), "VmHWM");

  std::printf("oskPan (suppressed repeats), %.1f s per round\n", seconds);
  std::printf("%8s %16s %16s %8s\n", "clients", "server calls/s",
              "bare calls/s", "ratio");
  // Alternate the two so that neither gets a quieter machine.
  for (int clients : {1, 8, 32}) {
    const double s = CallsPerSecond(kServerPort, clients, seconds);
    const double b = CallsPerSecond(kBarePort, clients, seconds);
    std::printf("%8d %16.0f %16.0f %8s\n", clients, s, b,
                bench::Ratio(s, b).c_str());
  }
  const long server_peak = bench::StatusKib(server.pid(), "VmHWM");
  const long bare_peak = bench::StatusKib(bare.pid(), "VmHWM");
  std::printf(
      "peak RSS (VmHWM): server idle %ld KiB, under load %ld KiB; "
      "bare idle %ld KiB, under load %ld KiB; server/bare under load "
      "%s\n",
      server_idle, server_peak, bare_idle, bare_peak,
      bench::Ratio(server_peak, bare_peak).c_str());
  for (auto* p : {&server, &bare}) {
    p->send_signal(SIGTERM);
    p->wait(std::chrono::seconds(10));
  }
  return 0;
}
