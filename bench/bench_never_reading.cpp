// oskven_server under one HTTP/2 connection that sends complete oskFocus
// calls as fast as it can and never reads the answers: the server's resident
// memory over the flood, and how many calls of another client (a gRPC stub
// of its own, oskFocus one after another with a 1 s deadline) are answered
// meanwhile. Each run starts a fresh server.
//
// usage: bench_never_reading [seconds per run (3)] [runs (3)]
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "new_stub.h"
#include "oskven_entry.grpc.pb.h"
#include "proc_number.h"
#include "process.h"
#include "raw_http2_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The fake camera and the server are started with the same user and password, so the server can
// authenticate to it.
constexpr char kCamera[] = "127.0.0.212";
constexpr int kPort = 30212;
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Secret12";
constexpr char kFocusPath[] = "/oskentry.OskvenEntry/oskFocus";
// The flood stops sending past this much server memory, whatever the time.
constexpr long kGuardKiB = 8L << 20;
// Each SendCalls batch writes 64 calls, so `sent` rises in steps of 64.
constexpr int kCallsPerWrite = 64;

// The first three fields of /proc/loadavg are the 1, 5 and 15 minute averages; if the file cannot
// be read, the result is only the two spaces.
std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// VmRSS from /proc/<pid>/status, in KiB as the kernel reports it.
long RssKiB(pid_t pid) {
  return testsupport::ProcNumber(pid, "status", "VmRSS");
}

// Sends a default SintRequest; the deadline is measured from the moment of the call.
grpc::Status FocusCall(oskentry::OskvenEntry::Stub& stub,
                       std::chrono::seconds deadline) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + deadline);
  oskentry::SintRequest request;
  oskentry::OskCommonReply reply;
  return stub.oskFocus(&context, request, &reply);
}

void Run(int run, double seconds) {
  const std::string load_before = LoadAverage();
  testsupport::ChildProcess server({OSKVEN_SERVER_PATH, "-i", kCamera, "-p",
                                    std::to_string(kPort), "-u", kUser, "-k",
                                    kPassword});
  // Waits up to 10 s for the server's "listening" line; if it never comes, the whole bench exits
  // rather than measuring a dead process.
  if (!server.wait_for_stdout("listening", milliseconds(10000))) {
    std::fprintf(stderr, "no server: %s\n", server.stderr_text().c_str());
    std::exit(1);
  }
  auto stub = testsupport::NewStub(kPort);
  // This first call must succeed; the idle figure is taken only after it, so it already includes
  // what one answered call costs.
  if (!FocusCall(*stub, std::chrono::seconds(10)).ok()) {
    std::fprintf(stderr, "the server does not answer\n");
    std::exit(1);
  }
  const long idle = RssKiB(server.pid());

  std::atomic<bool> running{true};
  std::atomic<long> sent{0};
  // With Reading::kNever the connection's answers are never read, which is the load under test.
  testsupport::RawHttp2Client flood(
      kPort, testsupport::RawHttp2Client::Reading::kNever);
  const auto start = Clock::now();
  // The writer stops when the run ends, when the memory guard is passed, or when SendCalls reports
  // failure.
  std::thread writer([&] {
    while (running && RssKiB(server.pid()) < kGuardKiB &&
           flood.SendCalls(kFocusPath, "", kCallsPerWrite)) {
      sent += kCallsPerWrite;
    }
  });
  // answered, last_answered and failed are written only by the `other` thread and read only after
  // it is joined.
  int answered = 0;
  double last_answered = -1;  // seconds into the flood
  std::map<std::string, int> failed;
  // Calls follow one another with a 1 s deadline each; failures are counted per distinct code and
  // message.
  std::thread other([&] {
    while (running) {
      const grpc::Status status = FocusCall(*stub, std::chrono::seconds(1));
      if (status.ok()) {
        ++answered;
        last_answered =
            std::chrono::duration<double>(Clock::now() - start).count();
      } else {
        ++failed[std::to_string(status.error_code()) + " " +
                 status.error_message()];
      }
    }
  });

  // Resident memory above idle at each half second.
  std::string growth;
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  // Samples fall at 0.5 s, 1.0 s and so on up to `end`; with 3 seconds that makes six entries.
  // Growth is integer MB, so +1500 KiB shows as +1 MB.
  for (auto at = start + milliseconds(500); at <= end;
       at += milliseconds(500)) {
    std::this_thread::sleep_until(at);
    char text[64];
    std::snprintf(text, sizeof(text), " %.1f s +%ld MB;",
                  std::chrono::duration<double>(at - start).count(),
                  (RssKiB(server.pid()) - idle) / 1024);
    growth += text;
  }
  std::this_thread::sleep_until(end);
  // The peak (VmHWM) is read before the flood stops, while the server is still loaded.
  const long peak = testsupport::ProcNumber(server.pid(), "status", "VmHWM");
  running = false;
  // running is cleared and the flood connection shut down before the joins, so that both threads'
  // loops can end.
  flood.Shutdown();
  writer.join();
  other.join();

  std::string failures;
  // The other client's total is its answered calls plus every counted failure.
  int calls = answered;
  for (const auto& [what, count] : failed) {
    failures += " " + std::to_string(count) + " x " + what + ";";
    calls += count;
  }
  std::printf(
      "run %d (load %s before, %s after): idle %ld KiB;%s peak +%ld MB; "
      "%ld calls sent; other client: %d of %d answered, the last %.2f s "
      "into the flood;%s\n",
      run, load_before.c_str(), LoadAverage().c_str(), idle, growth.c_str(),
      (peak - idle) / 1024, sent.load(), answered, calls, last_answered,
      failures.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 3 s and 3 runs; an argument that is not a number gives 0, and a 0-second run
  // takes no growth samples.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  simulator::FakeCamera camera(kCamera, kUser, kPassword);
  for (int run = 1; run <= runs; ++run) Run(run, seconds);
  return 0;
}
