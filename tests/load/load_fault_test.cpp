// Load and fault run: the real oskven_server under 32 concurrent clients
// sending all six methods for about 20 s, while the fake camera in turn
// answers normally, hangs past the 5 s limit, closes without answering,
// answers garbage and answers 401. Prints one summary line.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "new_stub.h"
#include "oskven_entry.grpc.pb.h"
#include "proc_number.h"
#include "process.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSKVEN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSKVEN_SANITIZED 1
#endif
#endif

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr char kCameraAddress[] = "127.0.0.101";
constexpr int kPort = 30201;
constexpr int kClients = 32;
// Resident memory may grow by this much between warm-up and the end.
constexpr long kRssSlackKib = 8 * 1024;

enum Method { kPan, kTilt, kZoom, kFocus, kLight, kReset, kMethodCount };
const char* const kMethodNames[] = {"oskPan",   "oskTilt",  "oskZoom",
                                    "oskFocus", "oskLight", "oskReset"};

// Where the fault run stands: phase k is step 2k, the switch from phase k to
// k + 1 is step 2k + 1 (the camera's answer changes inside it). A call that
// met phase k's answer began at or before step 2k + 1 and ended at or after
// step 2k - 1.
class PhaseClock {
 public:
  int now() const { return step_.load(); }
  template <typename Switch>
  void next(Switch&& change_answer) {
    ++step_;
    change_answer();
    ++step_;
  }

 private:
  std::atomic<int> step_{0};
};

// Outcome tally, per method and status code.
class Tally {
 public:
  // Resets may end UNKNOWN only when their span meets this phase.
  explicit Tally(const PhaseClock& phase_clock, int throwing_phase = -100)
      : phase_clock_(phase_clock), throwing_phase_(throwing_phase) {}
  int now() const { return phase_clock_.now(); }

  // begun: now() before the call.
  void add(Method method, const grpc::Status& status, int begun) {
    const int ended = phase_clock_.now();
    const grpc::StatusCode code = status.error_code();
    const std::string& message = status.error_message();
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[method][code];
    const bool met_throwing_answer =
        begun <= 2 * throwing_phase_ + 1 && ended >= 2 * throwing_phase_ - 1;
    const bool fine =
        code == grpc::StatusCode::OK ||
        (method == kReset && code == grpc::StatusCode::UNKNOWN &&
         message == "Unexpected error in RPC handling" && met_throwing_answer);
    if (!fine)
      ++unexpected_[std::string(kMethodNames[method]) + " code " +
                    std::to_string(code) + " [" + message + "]"];
  }
  long count(Method method, grpc::StatusCode code) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto m = counts_.find(method);
    if (m == counts_.end()) return 0;
    auto c = m->second.find(code);
    return c == m->second.end() ? 0 : c->second;
  }
  long total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    long n = 0;
    for (const auto& m : counts_) {
      for (const auto& c : m.second) n += c.second;
    }
    return n;
  }
  // Calls with any other outcome than OK, or gRPC's UNKNOWN for an
  // oskReset, by method, code and message.
  std::string unexpected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& u : unexpected_) {
      out += u.first + " x" + std::to_string(u.second) + "; ";
    }
    return out;
  }

 private:
  const PhaseClock& phase_clock_;
  const int throwing_phase_;
  mutable std::mutex mutex_;
  std::map<int, std::map<grpc::StatusCode, long>> counts_;
  std::map<std::string, long> unexpected_;
};

// One blocking call of the given method with random content.
grpc::Status CallOnce(oskentry::OskvenEntry::Stub& stub, Method method,
                      std::mt19937& random) {
  grpc::ClientContext context;
  // Far beyond any legitimate wait (a hang holds the camera for 5 s), so
  // that a stuck server fails the run instead of blocking it.
  context.set_deadline(std::chrono::system_clock::now() + seconds(60));
  oskentry::OskCommonReply reply;
  oskentry::MoveRequest move;
  // Mostly the three directions, now and then one outside them.
  const int d = static_cast<int>(random() % 16);
  move.set_direction(static_cast<oskentry::Direction>(d < 15 ? d % 3 : 3));
  switch (method) {
    case kPan:
      return stub.oskPan(&context, move, &reply);
    case kTilt:
      return stub.oskTilt(&context, move, &reply);
    case kZoom:
      return stub.oskZoom(&context, move, &reply);
    case kFocus: {
      oskentry::SintRequest focus;
      focus.set_multi(static_cast<int64_t>(random()) - (1ll << 31));
      return stub.oskFocus(&context, focus, &reply);
    }
    case kLight: {
      oskentry::BoolRequest light;
      light.set_state(random() % 2 == 0);
      return stub.oskLight(&context, light, &reply);
    }
    default: {
      oskentry::OskNullRequest reset;
      reset.set_dummy(true);
      return stub.oskReset(&context, reset, &reply);
    }
  }
}

Method PickMethod(std::mt19937& random) {
  // Resets are rare: each one holds its client for at least 2 s.
  const int r = static_cast<int>(random() % 100);
  if (r < 25) return kPan;
  if (r < 45) return kTilt;
  if (r < 65) return kZoom;
  if (r < 80) return kFocus;
  if (r < 97) return kLight;
  return kReset;
}

// Clients that call until told to stop.
class ClientPool {
 public:
  ClientPool(int count, Tally& tally) : tally_(tally) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, i] { run(i); });
    }
  }
  ~ClientPool() { stop(); }
  void stop() {
    stopping_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void run(int index) {
    std::mt19937 random(1000 + index);
    auto stub = testsupport::NewStub(kPort);
    while (!stopping_) {
      const Method method = PickMethod(random);
      const int begun = tally_.now();
      const grpc::Status status = CallOnce(*stub, method, random);
      tally_.add(method, status, begun);
    }
  }

  Tally& tally_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

struct Phase {
  const char* name;
  std::optional<simulator::Reply> reply;  // nullopt: the camera's defaults
  milliseconds length;
};

std::vector<Phase> FaultPhases() {
  simulator::Reply hang;
  hang.behaviour = simulator::Behaviour::kHang;
  simulator::Reply close;
  close.behaviour = simulator::Behaviour::kClose;
  simulator::Reply garbage;
  garbage.body = std::string("\x01\xfegarbage <<not xml", 18);
  garbage.content_type = "application/octet-stream";
  simulator::Reply unauthorized;
  unauthorized.status = 401;
  unauthorized.body = simulator::FakeCamera::unauthorized_body();
  // A hang holds the camera lock for the whole 5 s limit, so a short hang
  // phase still stalls the camera for 5 s.
  return {{"normal", std::nullopt, milliseconds(3000)},
          {"hang", hang, milliseconds(500)},
          {"normal", std::nullopt, milliseconds(3000)},
          {"close", close, milliseconds(2500)},
          {"garbage", garbage, milliseconds(2500)},
          {"401", unauthorized, milliseconds(3000)},
          {"normal", std::nullopt, milliseconds(3000)}};
}

bool IsAllZeroStop(const simulator::RecordedRequest& r) {
  return r.method == "PUT" &&
         r.path() == "/ISAPI/PTZCtrl/channels/1/continuous" &&
         r.body.find("<pan>0</pan>") != std::string::npos &&
         r.body.find("<tilt>0</tilt>") != std::string::npos &&
         r.body.find("<zoom>0</zoom>") != std::string::npos;
}

TEST(LoadFaultTest, ServerHoldsUnderLoadAndCameraFaults) {
  simulator::FakeCamera camera(kCameraAddress, "admin", "secret");
  testsupport::ChildProcess server({OSKVEN_SERVER_PATH, "-i", kCameraAddress,
                                    "-p", std::to_string(kPort), "-u", "admin",
                                    "-k", "secret"});
  ASSERT_TRUE(server.wait_for_stdout("[Info] Server listening on", seconds(30)))
      << server.stdout_text() << server.stderr_text();

  // Warm-up: full concurrency, then slow answers so that every client sits
  // in a handler at once and the server grows to its working size.
  PhaseClock warm_clock;
  Tally warm_tally(warm_clock);
  {
    ClientPool warm(kClients, warm_tally);
    std::this_thread::sleep_for(milliseconds(1500));
    simulator::Reply slow;
    slow.delay = milliseconds(300);
    camera.set_override(slow);
    std::this_thread::sleep_for(milliseconds(1500));
    camera.set_override(std::nullopt);
    warm.stop();
  }
  ASSERT_EQ(warm_tally.unexpected(), "");
  const long rss_warm =
      testsupport::ProcNumber(server.pid(), "status", "VmRSS");

  camera.clear_requests();
  camera.reset_max_in_flight();
  const std::vector<Phase> phases = FaultPhases();
  const int throwing_phase =
      static_cast<int>(std::find_if(phases.begin(), phases.end(),
                                    [](const Phase& p) {
                                      return p.name == std::string("401");
                                    }) -
                       phases.begin());
  PhaseClock phase_clock;
  Tally tally(phase_clock, throwing_phase);
  const auto started = Clock::now();
  grpc::Status throwing_reset;
  {
    camera.set_override(phases[0].reply);
    ClientPool clients(kClients, tally);
    for (std::size_t k = 0; k < phases.size(); ++k) {
      const Phase& phase = phases[k];
      if (k > 0) phase_clock.next([&] { camera.set_override(phase.reply); });
      if (static_cast<int>(k) == throwing_phase) {
        // A reset whose position read meets the 401 document must throw
        // inside the server and come back as UNKNOWN.
        auto stub = testsupport::NewStub(kPort);
        std::mt19937 random(7);
        const int begun = phase_clock.now();
        throwing_reset = CallOnce(*stub, kReset, random);
        tally.add(kReset, throwing_reset, begun);
      }
      std::this_thread::sleep_for(phase.length);
    }
    clients.stop();
    camera.set_override(std::nullopt);
  }
  const double run_seconds =
      std::chrono::duration<double>(Clock::now() - started).count();

  // Every call answered: OK, or UNKNOWN for a reset whose read threw.
  EXPECT_EQ(tally.unexpected(), "");
  EXPECT_EQ(throwing_reset.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(throwing_reset.error_message(), "Unexpected error in RPC handling");

  // After the clients stopped, the watchdog's all-zero stop is the last
  // thing the camera sees.
  const std::size_t requests_at_stop = camera.authenticated_requests().size();
  ASSERT_TRUE(camera.wait_for_authenticated(requests_at_stop + 1, seconds(10)))
      << "no auto-stop after the clients stopped";
  EXPECT_FALSE(camera.wait_for_authenticated(requests_at_stop + 2, seconds(2)))
      << "the camera got more than the auto-stop";
  const auto requests = camera.authenticated_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(IsAllZeroStop(requests.back()))
      << requests.back().method << " " << requests.back().target << "\n"
      << requests.back().body;

  // The camera never saw two requests at once.
  EXPECT_EQ(camera.max_in_flight(), 1);

  // Resets that ended UNKNOWN went no further than the read: no log line.
  // (Request counts cannot show it: libcurl resends a request once when a
  // reused connection closes without an answer.)
  const long resets_ok = tally.count(kReset, grpc::StatusCode::OK);
  const long resets_unknown = tally.count(kReset, grpc::StatusCode::UNKNOWN);
  EXPECT_GE(resets_unknown, 1);

  // Memory back where it stood after warm-up.
  const long rss_end = testsupport::ProcNumber(server.pid(), "status", "VmRSS");
#ifndef OSKVEN_SANITIZED
  EXPECT_LE(rss_end, rss_warm + kRssSlackKib)
      << "warm " << rss_warm << " KiB, end " << rss_end << " KiB";
#endif

  // Still serving.
  {
    auto stub = testsupport::NewStub(kPort);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + seconds(10));
    oskentry::OskCommonReply reply;
    EXPECT_TRUE(stub->oskFocus(&context, oskentry::SintRequest(), &reply).ok());
  }

  std::string per_method;
  for (int m = 0; m < kMethodCount; ++m) {
    const Method method = static_cast<Method>(m);
    per_method += std::string(" ") + kMethodNames[m] + "=" +
                  std::to_string(tally.count(method, grpc::StatusCode::OK));
  }
  std::printf(
      "load: %ld calls in %.1f s from %d clients (ok:%s; reset unknown=%ld), "
      "camera requests=%zu, max in flight=%d, rss warm=%ld KiB end=%ld "
      "KiB%s\n",
      tally.total(), run_seconds, kClients, per_method.c_str(), resets_unknown,
      requests.size(), camera.max_in_flight(), rss_warm, rss_end,
#ifdef OSKVEN_SANITIZED
      " (rss not judged under a sanitizer)"
#else
      ""
#endif
  );

  // An orderly stop: exit status 0 (a sanitizer's exit report would change
  // it).
  server.send_signal(SIGTERM);
  const auto status = server.wait(seconds(20));
  ASSERT_TRUE(status.has_value());
  std::size_t reset_lines = 0;
  const std::string out = server.stdout_text();
  const std::string reset_line = "[Info] oskReset: reset ptz.\n";
  for (std::size_t at = out.find(reset_line); at != std::string::npos;
       at = out.find(reset_line, at + 1)) {
    ++reset_lines;
  }
  EXPECT_EQ(static_cast<long>(reset_lines),
            resets_ok + warm_tally.count(kReset, grpc::StatusCode::OK));
  EXPECT_TRUE(status->exited && status->code == 0)
      << "exited " << status->exited << " code " << status->code << " signal "
      << status->signal_number << "\n"
      << server.stderr_text().substr(0, 4000);
}

}  // namespace
