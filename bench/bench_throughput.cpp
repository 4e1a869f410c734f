// Suppressed oskPan calls per second through oskven_server against the same
// calls to the bare service, with 1, 8 and 32 clients; and the memory of
// both and of the bare service with libcurl started, idle and after that
// load. Run by hand, as root (the fake camera takes port 80 of 127.0.0.120;
// the services ports 31010-31012):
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
#include "new_stub.h"
#include "proc_number.h"
#include "process.h"

namespace {

constexpr char kCamera[] = "127.0.0.120";
constexpr int kServerPort = 31010;
constexpr int kBarePort = 31011;
constexpr int kBareCurlPort = 31012;

// Calls per second from `clients` threads, each sending oskPan posi in a
// loop; after the first call every one is a suppressed repeat.
double CallsPerSecond(int port, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      auto stub = testsupport::NewStub(port);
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

struct Measured {
  const char* name;
  testsupport::ChildProcess* process;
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
  simulator::FakeCamera camera(kCamera, "admin", "secret");
  testsupport::ChildProcess server({OSKVEN_SERVER_PATH, "-i", kCamera, "-p",
                                    std::to_string(kServerPort), "-u", "admin",
                                    "-k", "secret"});
  testsupport::ChildProcess bare(
      {OSKVEN_BARE_SERVICE_PATH, std::to_string(kBarePort)});
  testsupport::ChildProcess bare_curl(
      {OSKVEN_BARE_SERVICE_CURL_PATH, std::to_string(kBareCurlPort)});
  Measured measured[] = {{"oskven_server", &server},
                         {"bare", &bare},
                         {"bare+libcurl", &bare_curl}};
  for (Measured& m : measured) {
    if (!m.process->wait_for_stdout("Server listening",
                                    std::chrono::seconds(20))) {
      std::fprintf(stderr, "%s did not start\n%s", m.name,
                   m.process->stderr_text().c_str());
      return 1;
    }
    m.idle_peak = testsupport::ProcNumber(m.process->pid(), "status", "VmHWM");
  }

  std::printf("oskPan (suppressed repeats), %.1f s per round\n", seconds);
  std::printf("%8s %16s %16s %8s\n", "clients", "server calls/s",
              "bare calls/s", "ratio");
  // Alternate the services so that none gets a quieter machine; the bare
  // service with libcurl takes the same load so that its peak compares.
  for (int clients : {1, 8, 32}) {
    const double s = CallsPerSecond(kServerPort, clients, seconds);
    const double b = CallsPerSecond(kBarePort, clients, seconds);
    CallsPerSecond(kBareCurlPort, clients, seconds);
    std::printf("%8d %16.0f %16.0f %8s\n", clients, s, b,
                bench::Ratio(s, b).c_str());
  }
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
