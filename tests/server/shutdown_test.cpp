// SIGINT, SIGTERM and SIGHUP end the real server in order and leave the camera
// still, also after the camera failed. Each case has its own camera address
// and port.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fake_camera.h"
#include "new_stub.h"
#include "server_process.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::PanAnswered;
using testsupport::StartLines;
using testsupport::StartServer;
using testsupport::StubFor;

// Waits end with the event; on a loaded machine a sanitized start can take
// seconds.
constexpr milliseconds kProcessWait{30000};

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Secret12";

bool IsStop(const simulator::RecordedRequest& r) {
  return r.method == "PUT" &&
         r.body.find("\t<pan>0</pan>\n\t<tilt>0</tilt>\n\t<zoom>0</zoom>\n") !=
             std::string::npos;
}

// oskven_server against the camera at address, on port; null when it does
// not come to listen.
std::unique_ptr<testsupport::ChildProcess> Serve(const std::string& address,
                                                 int port) {
  auto server = StartServer({"-i", address, "-p", std::to_string(port), "-u",
                             kUser, "-k", kPassword});
  if (!server->wait_for_stdout("listening", kProcessWait)) return nullptr;
  return server;
}

// A clockwise pan the camera took.
bool PanConfirmed(oskentry::OskvenEntry::Stub& stub) {
  bool state = false;
  return PanAnswered(stub, 2, &state) && state;
}

struct SignalCase {
  const char* name;
  int signal_number;
  const char* address;
  int port;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ShutdownTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ShutdownTest, WhilePanningExitsZeroAndStopsTheCamera) {
  const SignalCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  auto server = Serve(c.address, c.port);
  ASSERT_TRUE(server);
  // The client keeps its connection open across the shutdown.
  auto stub = StubFor(c.port);
  ASSERT_TRUE(PanConfirmed(*stub));

  const auto signalled = steady_clock::now();
  server->send_signal(c.signal_number);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  // The shutdown gives calls 500 ms to answer; one that waited for the open
  // connection, or for a camera exchange to run out its 5 s, would take
  // longer. The rest is for loaded or sanitized runs (the leak check at exit
  // among them).
  EXPECT_LT(steady_clock::now() - signalled, milliseconds(5000));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(IsStop(requests[1])) << requests[1].body;
  EXPECT_EQ(server->stdout_text(),
            StartLines(c.port) + "[Info] oskPan: direction clockwise.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ShutdownTest,
    ::testing::Values(SignalCase{"Term", SIGTERM, "127.0.0.70", 30120},
                      SignalCase{"Int", SIGINT, "127.0.0.71", 30121},
                      // A closed terminal or a dropped SSH session.
                      SignalCase{"Hup", SIGHUP, "127.0.0.174", 30174}),
    testsupport::CaseName());

// One axis alone moving when SIGTERM comes: the final stop must not skip it.
struct AxisCase {
  const char* name;
  grpc::Status (oskentry::OskvenEntry::Stub::*move)(
      grpc::ClientContext*, const oskentry::MoveRequest&,
      oskentry::OskCommonReply*);
  const char* speed;  // the move's line in the request body
  const char* log_line;
  const char* address;
  int port;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.name; }

class FinalStopTest : public ::testing::TestWithParam<AxisCase> {};

// Every answer after the first refused, chosen before the server sees the
// first one: an auto-stop that a slow signal lets go first fails, and an
// axis the camera may have stopped or not counts as moving, so the final
// stop is due however late the signal comes.
void RefuseAllButTheFirstAnswer(simulator::FakeCamera& camera) {
  camera.set_observer([&camera](const simulator::RecordedRequest& r) {
    if (!r.authenticated) return;
    simulator::Reply refused;
    refused.body = "<Refused>busy</Refused>";
    camera.set_override(refused);
  });
}

TEST_P(FinalStopTest, ConfirmedMoveOnOneAxisEndsWithTheStop) {
  const AxisCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  RefuseAllButTheFirstAnswer(camera);
  auto server = Serve(c.address, c.port);
  ASSERT_TRUE(server);
  auto stub = StubFor(c.port);
  {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::seconds(30));
    oskentry::MoveRequest request;
    request.set_direction(oskentry::posi);
    oskentry::OskCommonReply reply;
    ASSERT_TRUE(((*stub).*c.move)(&context, request, &reply).ok());
    ASSERT_TRUE(reply.state());
  }

  const auto signalled = steady_clock::now();
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  const auto requests = camera.authenticated_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(c.speed), std::string::npos)
      << requests[0].body;
  // Between the move and the final stop, only refused auto-stops.
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(IsStop(requests[i])) << i << ": " << requests[i].body;
  }
  EXPECT_GT(requests.back().received, signalled) << "no final stop";
  // One auto-stop line for each of those; the final stop prints none.
  std::string expected = StartLines(c.port) + c.log_line;
  for (size_t i = 2; i < requests.size(); ++i) {
    expected += "[Info] No new command in 3s, auto stop.\n";
  }
  EXPECT_EQ(server->stdout_text(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, FinalStopTest,
    ::testing::Values(
        AxisCase{"Pan", &oskentry::OskvenEntry::Stub::oskPan,
                 "\t<pan>60</pan>\n", "[Info] oskPan: direction clockwise.\n",
                 "127.0.0.241", 30241},
        AxisCase{"Tilt", &oskentry::OskvenEntry::Stub::oskTilt,
                 "\t<tilt>60</tilt>\n", "[Info] oskTilt: direction up.\n",
                 "127.0.0.242", 30242},
        AxisCase{"Zoom", &oskentry::OskvenEntry::Stub::oskZoom,
                 "\t<zoom>60</zoom>\n", "[Info] oskZoom: zoom +.\n",
                 "127.0.0.243", 30243}),
    testsupport::CaseName());

TEST(ShutdownIdleTest, NothingMovingSendsNothing) {
  simulator::FakeCamera camera("127.0.0.72", kUser, kPassword);
  auto server = Serve("127.0.0.72", 30122);
  ASSERT_TRUE(server);
  bool state = false;
  auto stub = StubFor(30122);
  ASSERT_TRUE(PanAnswered(*stub, 2, &state));
  ASSERT_TRUE(PanAnswered(*stub, 1, &state));
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(camera.authenticated_requests().size(), 2u);
}

// A camera gone from just after a confirmed pan until after the auto-stop
// failed: the stop must still reach it, by the auto-stop tried again three
// ticks later or by the shutdown, whichever comes first.
struct OutageCase {
  const char* name;
  bool wait_for_retry;
  const char* address;
  int port;
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class OutageTest : public ::testing::TestWithParam<OutageCase> {};

TEST_P(OutageTest, FailedAutoStopIsNotForgotten) {
  const OutageCase& c = GetParam();
  std::optional<simulator::FakeCamera> camera;
  camera.emplace(c.address, kUser, kPassword);
  auto server = Serve(c.address, c.port);
  ASSERT_TRUE(server);
  auto stub = StubFor(c.port);
  ASSERT_TRUE(PanConfirmed(*stub));

  camera.reset();
  ASSERT_TRUE(server->wait_for_stderr("[set_ptz_ctrl] Fail to complete",
                                      milliseconds(10000)));
  camera.emplace(c.address, kUser, kPassword);
  const char kAutoStop[] = "[Info] No new command in 3s, auto stop.\n";
  std::string expected =
      StartLines(c.port) + "[Info] oskPan: direction clockwise.\n" + kAutoStop;
  if (c.wait_for_retry) {
    const auto back = steady_clock::now();
    // Never, when the failed stop is forgotten.
    ASSERT_TRUE(camera->wait_for_authenticated(1, milliseconds(10000)));
    // Three ticks after the failed one, less the time taken to notice it.
    EXPECT_GE(camera->authenticated_requests()[0].received - back,
              milliseconds(1500));
    expected += kAutoStop;
  }
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  // Exactly one stop at the camera that came back, and nothing after it.
  const auto requests = camera->authenticated_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(IsStop(requests[0])) << requests[0].body;
  EXPECT_EQ(server->stdout_text(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outages, OutageTest,
    ::testing::Values(OutageCase{"Retried", true, "127.0.0.132", 30132},
                      OutageCase{"StoppedOnExit", false, "127.0.0.133", 30133}),
    testsupport::CaseName());

// Twelve moves queued behind a camera that never answers: after SIGTERM none
// of them may reach it. The exchange in progress runs to its 5 s limit, the
// final stop (hanging too) to its own, and nothing else is waited for.
TEST(ShutdownHangTest, QueueBehindAHangingCameraEndsWithinTheBoundStopLast) {
  simulator::FakeCamera camera("127.0.0.134", kUser, kPassword);
  simulator::Reply hang;
  hang.behaviour = simulator::Behaviour::kHang;
  camera.set_override(hang);
  auto server = Serve("127.0.0.134", 30134);
  ASSERT_TRUE(server);
  auto stub = StubFor(30134);
  auto first =
      std::async(std::launch::async, [&] { return PanAnswered(*stub, 2); });
  ASSERT_TRUE(camera.wait_for_in_flight(1, kProcessWait));

  // Every one differs from what is remembered, so each would be sent.
  const char* const kMethods[] = {"oskPan", "oskTilt", "oskZoom"};
  std::vector<std::future<grpc::StatusCode>> queued;
  for (int i = 0; i < 12; ++i) {
    queued.push_back(std::async(std::launch::async, [&stub, &kMethods, i] {
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() +
                           std::chrono::seconds(60));
      oskentry::MoveRequest request;
      request.set_direction(i % 2 == 0 ? oskentry::nega : oskentry::posi);
      oskentry::OskCommonReply reply;
      const std::string method = kMethods[i % 3];
      grpc::Status status =
          method == "oskPan"    ? stub->oskPan(&context, request, &reply)
          : method == "oskTilt" ? stub->oskTilt(&context, request, &reply)
                                : stub->oskZoom(&context, request, &reply);
      return status.error_code();
    }));
  }
  // Time for the calls to reach their handlers; what is checked below holds
  // for any that did not.
  std::this_thread::sleep_for(milliseconds(1000));

  const auto signalled = steady_clock::now();
  server->send_signal(SIGTERM);
  for (auto& q : queued) EXPECT_NE(q.get(), grpc::StatusCode::OK);
  // A second signal neither ends the process early nor skips the stop.
  server->send_signal(SIGINT);
  const auto status = server->wait(milliseconds(20000));
  ASSERT_TRUE(status);
  // 5 s for the exchange in progress and 5 s for the final stop at most,
  // plus a sanitized exit on a busy machine; running the queue takes a
  // minute.
  EXPECT_LT(steady_clock::now() - signalled, milliseconds(15000));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(first.get());

  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("\t<pan>60</pan>\n"), std::string::npos)
      << requests[0].body;
  EXPECT_TRUE(IsStop(requests[1])) << requests[1].body;
  EXPECT_EQ(server->stdout_text(),
            StartLines(30134) + "[Info] oskPan: direction clockwise.\n");
}

// A reset in its two-second pause when the signal comes: the home position,
// now a stale command, is never sent, and the call is not answered OK.
TEST(ShutdownResetTest, PausingResetNeverGoesHomeAfterTheSignal) {
  simulator::FakeCamera camera("127.0.0.135", kUser, kPassword);
  auto server = Serve("127.0.0.135", 30135);
  ASSERT_TRUE(server);
  auto stub = StubFor(30135);
  // The position write answers late, so the signal surely comes before the
  // pause is over, however slowly this test runs.
  simulator::Reply late;
  late.body = simulator::FakeCamera::ok_body();
  late.delay = milliseconds(1000);
  camera.set_reply("PUT", "/ISAPI/PTZCtrl/channels/1/absoluteEx", late);
  auto reset = std::async(std::launch::async, [&] {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::seconds(10));
    oskentry::OskNullRequest request;
    oskentry::OskCommonReply reply;
    return stub->oskReset(&context, request, &reply).error_code();
  });
  // Position read and write are in: the reset pauses next.
  ASSERT_TRUE(camera.wait_for_authenticated(2, kProcessWait));

  const auto signalled = steady_clock::now();
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  // The pause is cut short: the late answer (1 s) and the exit, where a
  // pause slept out would end no earlier than 3 s after the signal.
  EXPECT_LT(steady_clock::now() - signalled, milliseconds(3000));
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_NE(reset.get(), grpc::StatusCode::OK);
  EXPECT_EQ(camera.authenticated_requests().size(), 2u);
  EXPECT_EQ(server->stdout_text(), StartLines(30135));
}

// The camera exchange in progress ends inside the 0.5 s that calls get to
// answer after the signal, while a tilt waits for the camera: the tilt was
// queued before the signal, so it must never be sent. The camera holds the
// pan's answer until the server has begun to shut down (it refuses new
// connections), then answers at once.
TEST(ShutdownGraceTest, MoveQueuedBeforeTheSignalNeverReachesTheCamera) {
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
  } hold;  // before the camera, whose threads call into it
  simulator::FakeCamera camera("127.0.0.175", kUser, kPassword);
  camera.set_observer([&hold](const simulator::RecordedRequest& r) {
    if (!r.authenticated) return;
    std::unique_lock<std::mutex> lock(hold.mutex);
    if (hold.holding) return;  // only the pan
    hold.holding = true;
    hold.changed.notify_all();
    hold.changed.wait(lock, [&hold] { return hold.released; });
  });
  auto server = Serve("127.0.0.175", 30175);
  ASSERT_TRUE(server);
  auto stub = StubFor(30175);
  auto pan =
      std::async(std::launch::async, [&] { return PanConfirmed(*stub); });
  {
    std::unique_lock<std::mutex> lock(hold.mutex);
    ASSERT_TRUE(hold.changed.wait_for(lock, kProcessWait,
                                      [&hold] { return hold.holding; }));
  }
  auto tilt = std::async(std::launch::async, [&] {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() +
                         std::chrono::seconds(60));
    oskentry::MoveRequest up;
    up.set_direction(oskentry::posi);
    oskentry::OskCommonReply reply;
    return stub->oskTilt(&context, up, &reply).error_code();
  });
  // Time for the tilt to reach its handler; one that had not would be
  // refused by gRPC and send nothing either way.
  std::this_thread::sleep_for(milliseconds(500));
  server->send_signal(SIGTERM);
  const auto refused_by = steady_clock::now() + kProcessWait;
  while (testsupport::FocusAnswered(*testsupport::NewStub(30175)) &&
         steady_clock::now() < refused_by) {
  }
  {
    std::lock_guard<std::mutex> lock(hold.mutex);
    hold.released = true;
  }
  hold.changed.notify_all();

  EXPECT_NE(tilt.get(), grpc::StatusCode::OK);
  pan.get();
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  // The pan and the final stop; never the tilt.
  const auto requests = camera.authenticated_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("\t<pan>60</pan>\n"), std::string::npos)
      << requests[0].body;
  EXPECT_TRUE(IsStop(requests[1])) << requests[1].body;
}

}  // namespace
