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

  // begun: now() before the call; began_at: the clock then.
  void add(Method method, const grpc::Status& status, int begun,
           Clock::time_point began_at) {
    const auto answered_at = Clock::now();
    const int ended = phase_clock_.now();
    const grpc::StatusCode code = status.error_code();
    const std::string& message = status.error_message();
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[method][code];
    last_answered_ = std::max(last_answered_, answered_at);
    // Focus and reset leave the watchdog's countdown alone.
    if (method == kPan || method == kTilt || method == kZoom ||
        method == kLight) {
      last_command_began_ = std::max(last_command_began_, began_at);
    }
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
  // When the last call that re-arms the watchdog began.
  Clock::time_point last_command_began() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_command_began_;
  }
  // When the last call of all was answered.
  Clock::time_point last_answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_answered_;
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
  Clock::time_point last_command_began_;
  Clock::time_point last_answered_;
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
      const auto began_at = Clock::now();
      const grpc::Status status = CallOnce(*stub, method, random);
      tally_.add(method, status, begun, began_at);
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

// What a reset sends: the position read and write, then the home position.
bool IsResetRequest(const simulator::RecordedRequest& r) {
  return r.path() == "/ISAPI/PTZCtrl/channels/1/absoluteEx" ||
         r.path() == "/ISAPI/PTZCtrl/channels/1/homeposition/goto";
}

std::string Describe(const simulator::RecordedRequest& r) {
  return r.method + " " + r.target +
         (IsAllZeroStop(r) ? " (all-zero stop)" : "") + "\n";
}

int ThrowingPhase(const std::vector<Phase>& phases) {
  return static_cast<int>(std::find_if(phases.begin(), phases.end(),
                                       [](const Phase& p) {
                                         return p.name == std::string("401");
                                       }) -
                          phases.begin());
}

// The run in named phases, in order; each keeps what the later ones judge.
class LoadFaultTest : public testing::Test {
 protected:
  void StartServer() {
    ASSERT_TRUE(
        server_.wait_for_stdout("[Info] Server listening on", seconds(30)))
        << server_.stdout_text() << server_.stderr_text();
  }

  // Full concurrency, then slow answers so that every client sits in a
  // handler at once and the server grows to its working size.
  void WarmUp() {
    {
      ClientPool warm(kClients, warm_tally_);
      std::this_thread::sleep_for(milliseconds(1500));
      simulator::Reply slow;
      slow.delay = milliseconds(300);
      camera_.set_override(slow);
      std::this_thread::sleep_for(milliseconds(1500));
      camera_.set_override(std::nullopt);
      warm.stop();
    }
    ASSERT_EQ(warm_tally_.unexpected(), "");
    rss_warm_ = testsupport::ProcNumber(server_.pid(), "status", "VmRSS");
  }

  // The clients call throughout while the camera's answer goes through the
  // fault phases; inside the 401 phase one more reset is made on purpose.
  void RunFaultPhases() {
    camera_.clear_requests();
    camera_.reset_max_in_flight();
    const auto started = Clock::now();
    {
      camera_.set_override(phases_[0].reply);
      ClientPool clients(kClients, tally_);
      for (std::size_t k = 0; k < phases_.size(); ++k) {
        const Phase& phase = phases_[k];
        if (k > 0)
          phase_clock_.next([&] { camera_.set_override(phase.reply); });
        if (static_cast<int>(k) == throwing_phase_) {
          auto stub = testsupport::NewStub(kPort);
          std::mt19937 random(7);
          const int begun = phase_clock_.now();
          const auto began_at = Clock::now();
          throwing_reset_ = CallOnce(*stub, kReset, random);
          tally_.add(kReset, throwing_reset_, begun, began_at);
        }
        std::this_thread::sleep_for(phase.length);
      }
      clients.stop();
      camera_.set_override(std::nullopt);
    }
    run_seconds_ =
        std::chrono::duration<double>(Clock::now() - started).count();
  }

  // Every call answered: OK, or UNKNOWN for a reset whose read threw.
  void ExpectEveryCallAnswered() { EXPECT_EQ(tally_.unexpected(), ""); }

  // A reset whose position read meets the 401 document must throw inside
  // the server and come back as UNKNOWN.
  void ExpectResetsThatMetThe401Threw() {
    EXPECT_EQ(throwing_reset_.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_EQ(throwing_reset_.error_message(),
              "Unexpected error in RPC handling");
    EXPECT_GE(tally_.count(kReset, grpc::StatusCode::UNKNOWN), 1);
  }

  // After the clients stopped, the watchdog's all-zero stop is the last
  // command the camera sees. It may come before clients.stop() returns: a
  // reset in its 2 s pause holds its client, and its home position may then
  // follow the stop.
  void ExpectAutoStopLast() {
    // The watchdog stops no sooner than two of its 1 s ticks after the last
    // re-arm, and every command re-arms before it reaches the camera. A
    // client's own stop arrives while its call is under way, so a stop that
    // late after the last command began is the watchdog's.
    const auto auto_stop_from = tally_.last_command_began() + seconds(2);
    const auto last_answered = tally_.last_answered();
    auto requests = camera_.authenticated_requests();
    auto is_auto_stop = [&](const simulator::RecordedRequest& r) {
      return IsAllZeroStop(r) && r.received >= auto_stop_from;
    };
    // Due three ticks after the last command; only a missing one takes this
    // long.
    const auto give_up = Clock::now() + seconds(10);
    while (std::none_of(requests.begin(), requests.end(), is_auto_stop) &&
           Clock::now() < give_up) {
      camera_.wait_for_authenticated(
          requests.size() + 1,
          std::chrono::duration_cast<milliseconds>(give_up - Clock::now()));
      requests = camera_.authenticated_requests();
    }
    ASSERT_TRUE(std::any_of(requests.begin(), requests.end(), is_auto_stop))
        << "no auto-stop after the clients' last command";

    // Quiet for longer than the three-tick countdown, so that a second stop
    // would show; given up on only while requests keep coming.
    const auto noisy_until = Clock::now() + seconds(20);
    while (camera_.wait_for_authenticated(requests.size() + 1, seconds(4)) &&
           Clock::now() < noisy_until) {
      requests = camera_.authenticated_requests();
    }
    requests = camera_.authenticated_requests();
    camera_requests_ = requests.size();

    // After the last stop (the auto-stop, found above) only the position
    // requests of resets still under way; after the last answer nothing but
    // that stop.
    std::size_t last_stop = requests.size();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (IsAllZeroStop(requests[i])) last_stop = i;
    }
    std::string more;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (i == last_stop) continue;
      const bool after_answers = requests[i].received > last_answered;
      const bool after_stop = i > last_stop;
      if (after_answers || (after_stop && !IsResetRequest(requests[i])))
        more += Describe(requests[i]);
    }
    EXPECT_EQ(more, "") << "the camera got more than the auto-stop";
  }

  // The camera never saw two requests at once.
  void ExpectOneCameraRequestAtATime() {
    EXPECT_EQ(camera_.max_in_flight(), 1);
  }

  // Memory back where it stood after warm-up.
  void ExpectMemoryBack() {
    rss_end_ = testsupport::ProcNumber(server_.pid(), "status", "VmRSS");
#ifndef OSKVEN_SANITIZED
    EXPECT_LE(rss_end_, rss_warm_ + kRssSlackKib)
        << "warm " << rss_warm_ << " KiB, end " << rss_end_ << " KiB";
#endif
  }

  void ExpectStillServing() {
    auto stub = testsupport::NewStub(kPort);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + seconds(10));
    oskentry::OskCommonReply reply;
    EXPECT_TRUE(stub->oskFocus(&context, oskentry::SintRequest(), &reply).ok());
  }

  void PrintSummary() {
    std::string per_method;
    for (int m = 0; m < kMethodCount; ++m) {
      const Method method = static_cast<Method>(m);
      per_method += std::string(" ") + kMethodNames[m] + "=" +
                    std::to_string(tally_.count(method, grpc::StatusCode::OK));
    }
    std::printf(
        "load: %ld calls in %.1f s from %d clients (ok:%s; reset unknown=%ld), "
        "camera requests=%zu, max in flight=%d, rss warm=%ld KiB end=%ld "
        "KiB%s\n",
        tally_.total(), run_seconds_, kClients, per_method.c_str(),
        tally_.count(kReset, grpc::StatusCode::UNKNOWN), camera_requests_,
        camera_.max_in_flight(), rss_warm_, rss_end_,
#ifdef OSKVEN_SANITIZED
        " (rss not judged under a sanitizer)"
#else
        ""
#endif
    );
  }

  // An orderly stop: exit status 0 (a sanitizer's exit report would change
  // it). Resets that ended UNKNOWN went no further than the read: no log
  // line. (Request counts cannot show it: libcurl resends a request once
  // when a reused connection closes without an answer.)
  void ExpectOrderlyStopAndOneLinePerReset() {
    server_.send_signal(SIGTERM);
    const auto status = server_.wait(seconds(20));
    ASSERT_TRUE(status.has_value());
    std::size_t reset_lines = 0;
    const std::string out = server_.stdout_text();
    const std::string reset_line = "[Info] oskReset: reset ptz.\n";
    for (std::size_t at = out.find(reset_line); at != std::string::npos;
         at = out.find(reset_line, at + 1)) {
      ++reset_lines;
    }
    EXPECT_EQ(static_cast<long>(reset_lines),
              tally_.count(kReset, grpc::StatusCode::OK) +
                  warm_tally_.count(kReset, grpc::StatusCode::OK));
    EXPECT_TRUE(status->exited && status->code == 0)
        << "exited " << status->exited << " code " << status->code << " signal "
        << status->signal_number << "\n"
        << server_.stderr_text().substr(0, 4000);
  }

  simulator::FakeCamera camera_{kCameraAddress, "admin", "secret"};
  testsupport::ChildProcess server_{{OSKVEN_SERVER_PATH, "-i", kCameraAddress,
                                     "-p", std::to_string(kPort), "-u", "admin",
                                     "-k", "secret"}};
  PhaseClock warm_clock_;
  Tally warm_tally_{warm_clock_};
  const std::vector<Phase> phases_ = FaultPhases();
  const int throwing_phase_ = ThrowingPhase(phases_);
  PhaseClock phase_clock_;
  Tally tally_{phase_clock_, throwing_phase_};
  grpc::Status throwing_reset_;
  double run_seconds_ = 0;
  long rss_warm_ = 0;
  long rss_end_ = 0;
  std::size_t camera_requests_ = 0;
};

TEST_F(LoadFaultTest, ServerHoldsUnderLoadAndCameraFaults) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(WarmUp());
  RunFaultPhases();
  ExpectEveryCallAnswered();
  ExpectResetsThatMetThe401Threw();
  ASSERT_NO_FATAL_FAILURE(ExpectAutoStopLast());
  ExpectOneCameraRequestAtATime();
  ExpectMemoryBack();
  ExpectStillServing();
  PrintSummary();
  ExpectOrderlyStopAndOneLinePerReset();
}

}  // namespace
