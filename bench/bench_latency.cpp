// Camera-command latency on one fake camera: pan alternating positive and
// negative (so every call reaches the camera) through oskven_server, through
// a second oskven_server pinned to one CPU with taskset, by a direct
// set_ptz_ctrl through libvarnel from one thread and from two threads taking
// turns, and by the curl command-line tool with --digest; beside them the
// floor, a bare gRPC round trip. The kinds take turns in rounds so that a
// change in the machine's load reaches all of them. Run by hand, as root
// (the fake camera takes port 80 of 127.0.0.121; the services ports
// 31010-31012):
//   build/bench/bench_latency [calls per kind, default 500]
//                             [CPU of the pinned server, default the last]
#include <grpcpp/grpcpp.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fake_camera.h"
#include "new_stub.h"
#include "process.h"
#include "varnel.h"
#include "xml_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
using Samples = std::vector<double>;
constexpr char kCamera[] = "127.0.0.121";
constexpr int kServerPort = 31012;
constexpr int kBarePort = 31011;
constexpr int kPinnedServerPort = 31010;
constexpr int kRounds = 5;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int LastAllowedCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int cpu = CPU_SETSIZE - 1; cpu > 0; --cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

// Call i pans positive when i is even: with an even count every call differs
// from the one before, so that a server passes each one to the camera.
bool TimeGrpc(oskentry::OskvenEntry::Stub& stub, int calls, bool camera_state,
              Samples* samples) {
  for (int i = 0; i < calls; ++i) {
    oskentry::MoveRequest move;
    move.set_direction(i % 2 ? oskentry::nega : oskentry::posi);
    grpc::ClientContext context;
    oskentry::OskCommonReply reply;
    const auto t0 = Clock::now();
    const grpc::Status status = stub.oskPan(&context, move, &reply);
    const auto t1 = Clock::now();
    if (!status.ok() || reply.state() != camera_state) return false;
    samples->push_back(Ms(t0, t1));
  }
  return true;
}

bool TimeDirect(Ptz::Varnel& varnel, int calls, Samples* samples) {
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    const int r = varnel.set_ptz_ctrl({i % 2 ? -60 : 60, 0, 0});
    const auto t1 = Clock::now();
    if (r != 0) return false;
    samples->push_back(Ms(t0, t1));
  }
  return true;
}

// The direct calls again, one after another as before but made by two
// threads taking turns, as the gRPC synchronous server's workers do.
bool TimeAlternating(Ptz::Varnel& varnel, int calls, Samples* samples) {
  std::mutex mutex;
  std::condition_variable turn_changed;
  int next = 0;
  bool failed = false;
  auto worker = [&](int parity) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      turn_changed.wait(
          lock, [&] { return next >= calls || failed || next % 2 == parity; });
      if (next >= calls || failed) return;
      const int i = next;
      lock.unlock();
      const auto t0 = Clock::now();
      const int r = varnel.set_ptz_ctrl({i % 2 ? -60 : 60, 0, 0});
      const auto t1 = Clock::now();
      lock.lock();
      if (r == 0) {
        samples->push_back(Ms(t0, t1));
      } else {
        failed = true;
      }
      ++next;
      turn_changed.notify_all();
    }
  };
  std::thread even(worker, 0);
  std::thread odd(worker, 1);
  even.join();
  odd.join();
  return !failed;
}

bool TimeCurl(int calls, Samples* samples) {
  const std::string url = std::string("http://") + kCamera +
                          ":80/ISAPI/PTZCtrl/channels/1/continuous";
  for (int i = 0; i < calls; ++i) {
    const std::string body = Utils::XmlParser::build_ptz_xml(
        "PTZData",
        {{"pan", i % 2 ? "-60" : "60"}, {"tilt", "0"}, {"zoom", "0"}});
    testsupport::ChildProcess curl(
        {"/usr/bin/curl", "-s", "-o", "/dev/null", "--digest", "-u",
         "admin:secret", "-X", "PUT", "-H", "Content-Type: application/xml",
         "--data-binary", body, url});
    const auto t0 = Clock::now();
    const auto status = curl.wait(std::chrono::seconds(10));
    const auto t1 = Clock::now();
    if (!status || !status->exited || status->code != 0) return false;
    samples->push_back(Ms(t0, t1));
  }
  return true;
}

std::vector<std::string> ServerArgs(int port) {
  return {OSKVEN_SERVER_PATH,
          "-i",
          kCamera,
          "-p",
          std::to_string(port),
          "-u",
          "admin",
          "-k",
          "secret"};
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 500;
  const int cpu = argc > 2 ? std::atoi(argv[2]) : LastAllowedCpu();
  // Even, so that each round's first pan differs from the last one before.
  const int per_round = (calls / kRounds + 1) / 2 * 2;
  const int curl_per_round = (per_round / 5 + 1) / 2 * 2;

  simulator::FakeCamera camera(kCamera, "admin", "secret");
  testsupport::ChildProcess server(ServerArgs(kServerPort));
  std::vector<std::string> pinned_args = ServerArgs(kPinnedServerPort);
  pinned_args.insert(pinned_args.begin(),
                     {"/usr/bin/taskset", "-c", std::to_string(cpu)});
  testsupport::ChildProcess pinned(pinned_args);
  testsupport::ChildProcess bare(
      {OSKVEN_BARE_SERVICE_PATH, std::to_string(kBarePort)});
  for (auto* p : {&server, &pinned, &bare}) {
    if (!p->wait_for_stdout("Server listening", std::chrono::seconds(20))) {
      std::fprintf(stderr, "a service did not start\n%s",
                   p->stderr_text().c_str());
      return 1;
    }
  }
  auto server_stub = testsupport::NewStub(kServerPort);
  auto pinned_stub = testsupport::NewStub(kPinnedServerPort);
  auto bare_stub = testsupport::NewStub(kBarePort);
  Ptz::Varnel varnel(kCamera, "admin:secret");

  Samples via_bare, direct, alternating, via_server, via_pinned, via_curl;
  // The first round sets up connections and is not counted.
  for (int round = 0; round <= kRounds; ++round) {
    Samples warm_up;
    const bool counted = round > 0;
    bool ok =
        TimeGrpc(*bare_stub, per_round, false,
                 counted ? &via_bare : &warm_up) &&
        TimeDirect(varnel, per_round, counted ? &direct : &warm_up) &&
        TimeAlternating(varnel, per_round, counted ? &alternating : &warm_up) &&
        TimeGrpc(*server_stub, per_round, true,
                 counted ? &via_server : &warm_up) &&
        TimeGrpc(*pinned_stub, per_round, true,
                 counted ? &via_pinned : &warm_up) &&
        TimeCurl(counted ? curl_per_round : 2, counted ? &via_curl : &warm_up);
    if (!ok) {
      std::fprintf(stderr, "a call failed\n");
      return 1;
    }
  }

  const double b = bench::Median(via_bare);
  const double d = bench::Median(direct);
  const double a = bench::Median(alternating);
  const double s = bench::Median(via_server);
  const double p = bench::Median(via_pinned);
  const double c = bench::Median(via_curl);
  std::printf(
      "pan command latency, medians of %zu calls (curl %zu) in %d "
      "rounds\n",
      direct.size(), via_curl.size(), kRounds);
  std::printf("  bare gRPC round trip:              %.3f ms\n", b);
  std::printf("  direct set_ptz_ctrl:               %.3f ms\n", d);
  std::printf("  direct, two threads taking turns:  %.3f ms\n", a);
  std::printf("  through oskven_server:             %.3f ms\n", s);
  std::printf("  through oskven_server on CPU %-3d   %.3f ms\n", cpu, p);
  std::printf(
      "  curl --digest:                     %.3f ms (process start "
      "included)\n",
      c);
  std::printf(
      "added by the server (through - direct): %.3f ms = %s bare "
      "round trips\n",
      s - d, bench::Ratio(s - d, b).c_str());
  std::printf(
      "  pinned to CPU %d:                     %.3f ms = %s bare "
      "round trips\n",
      cpu, p - d, bench::Ratio(p - d, b).c_str());
  std::printf("added by two threads taking turns:      %.3f ms\n", a - d);
  std::printf("server/direct %s, curl/direct %s\n", bench::Ratio(s, d).c_str(),
              bench::Ratio(c, d).c_str());
  for (auto* process : {&server, &pinned, &bare}) {
    process->send_signal(SIGTERM);
    process->wait(std::chrono::seconds(10));
  }
  return 0;
}
