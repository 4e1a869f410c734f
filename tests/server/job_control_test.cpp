// The real server as a shell runs it: under nohup or in a script's
// background (a signal ignored from the start stays ignored), and suspended
// with Ctrl-Z (the camera stops first, the server goes on after SIGCONT).
// Each case has its own camera address and port.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "fake_camera.h"
#include "server_process.h"
#include "service_harness.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::IsMove;
using testsupport::kPassword;
using testsupport::kUser;
using testsupport::PanAnswered;
using testsupport::StartLines;

constexpr int kNega = 0;
constexpr int kPosi = 2;
// Waits end with the event; a sanitized start on a busy machine is slow.
constexpr milliseconds kProcessWait{30000};
// How long a server is watched for ending or stopping on a signal that it
// must ignore; one that acts on it does so within milliseconds.
constexpr milliseconds kIgnoredWatch{2000};

// The state letter of /proc/<pid>/stat: 'T' while stopped.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)),
                   std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?'
                                                            : text[end + 2];
}

long long MillisecondsSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start)
      .count();
}

bool WaitForState(pid_t pid, char state, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (ProcessState(pid) != state) {
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

std::unique_ptr<ChildProcess> Serve(std::vector<std::string> prefix,
                                    const std::string& address, int port,
                                    bool own_group = false) {
  prefix.push_back(testsupport::kServerPath);
  for (const std::string& arg :
       {std::string("-i"), address, std::string("-p"), std::to_string(port),
        std::string("-u"), std::string(kUser), std::string("-k"),
        std::string(kPassword)}) {
    prefix.push_back(arg);
  }
  ChildProcess::Outputs outputs;
  outputs.own_group = own_group;
  auto server = std::make_unique<ChildProcess>(
      prefix, std::vector<std::string>{}, outputs);
  if (!server->wait_for_stdout("listening", kProcessWait)) return nullptr;
  return server;
}

bool Confirmed(oskentry::OskvenEntry::Stub& stub, int direction) {
  bool state = false;
  return PanAnswered(stub, direction, &state) && state;
}

struct IgnoredCase {
  const char* name;
  std::vector<std::string> prefix;  // what starts the server so
  int signal_number;
  const char* address;
  int port;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class IgnoredAtStartTest : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAtStartTest, StaysIgnored) {
  const IgnoredCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  auto server = Serve(c.prefix, c.address, c.port);
  ASSERT_TRUE(server);
  auto stub = testsupport::StubFor(c.port);
  ASSERT_TRUE(Confirmed(*stub, kPosi));

  server->send_signal(c.signal_number);
  // Neither ended nor suspended, and nothing sent.
  EXPECT_FALSE(server->wait(kIgnoredWatch));
  EXPECT_NE(ProcessState(server->pid()), 'T');
  // Sent whether or not the auto-stop came meanwhile.
  ASSERT_TRUE(Confirmed(*stub, kNega));

  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  const auto requests = camera.authenticated_requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_TRUE(IsMove(requests.front(), 60, 0, 0));
  EXPECT_TRUE(IsMove(requests[requests.size() - 2], -60, 0, 0));
  EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0)) << "no final stop";
}

INSTANTIATE_TEST_SUITE_P(
    Starts, IgnoredAtStartTest,
    ::testing::Values(
        IgnoredCase{
            "NohupHangUp", {"/usr/bin/nohup"}, SIGHUP, "127.0.0.200", 30221},
        // What a script's `cmd &` does to SIGINT.
        IgnoredCase{"BackgroundInterrupt",
                    {"/usr/bin/env", "--ignore-signal=INT"},
                    SIGINT,
                    "127.0.0.201",
                    30222},
        IgnoredCase{"IgnoredSuspend",
                    {"/usr/bin/env", "--ignore-signal=TSTP"},
                    SIGTSTP,
                    "127.0.0.202",
                    30223}),
    testsupport::CaseName());

struct SuspendCase {
  const char* name;
  bool panning;  // when Ctrl-Z comes
  const char* address;
  int port;
};

void PrintTo(const SuspendCase& c, std::ostream* os) { *os << c.name; }

class SuspendTest : public ::testing::TestWithParam<SuspendCase> {};

// Ctrl-Z sends SIGTSTP to the whole job: the server and its output relay.
TEST_P(SuspendTest, StopsTheCameraFirstAndGoesOnAfterContinue) {
  const SuspendCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  auto server = Serve({}, c.address, c.port, true);
  ASSERT_TRUE(server);
  auto stub = testsupport::StubFor(c.port);
  if (c.panning) {
    ASSERT_TRUE(Confirmed(*stub, kPosi));
  }
  const size_t before = camera.authenticated_requests().size();

  server->send_group_signal(SIGTSTP);
  ASSERT_TRUE(WaitForState(server->pid(), 'T', kProcessWait));
  auto requests = camera.authenticated_requests();
  if (c.panning) {
    // Sent before the suspension, not after SIGCONT.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0));
  } else {
    EXPECT_EQ(requests.size(), before);
  }

  server->send_group_signal(SIGCONT);
  // The same pan again reaches the camera: it knows the camera stopped.
  ASSERT_TRUE(Confirmed(*stub, kPosi));
  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  requests = camera.authenticated_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests[requests.size() - 2], 60, 0, 0));
  EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0)) << "no final stop";
  std::string expected = StartLines(c.port);
  for (int i = c.panning ? 2 : 1; i > 0; --i) {
    expected += "[Info] oskPan: direction clockwise.\n";
  }
  // An auto-stop may come after SIGCONT on a slow machine; it changes
  // nothing here.
  std::string text = server->stdout_text();
  const std::string auto_stop = "[Info] No new command in 3s, auto stop.\n";
  for (size_t at; (at = text.find(auto_stop)) != std::string::npos;) {
    text.erase(at, auto_stop.size());
  }
  EXPECT_EQ(text, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Suspends, SuspendTest,
    ::testing::Values(SuspendCase{"WhilePanning", true, "127.0.0.203", 30224},
                      SuspendCase{"WhileStill", false, "127.0.0.204", 30225}),
    testsupport::CaseName());

// A camera that does not confirm the stop may still be moving: suspended,
// the watchdog could not try again.
TEST(SuspendRefusedTest, UnconfirmedStopLeavesTheServerRunning) {
  simulator::FakeCamera camera("127.0.0.184", kUser, kPassword);
  auto server = Serve({}, "127.0.0.184", 30184, true);
  ASSERT_TRUE(server);
  auto stub = testsupport::StubFor(30184);
  ASSERT_TRUE(Confirmed(*stub, kPosi));
  camera.set_override(testsupport::CameraAnswer("<Refused>busy</Refused>"));

  server->send_group_signal(SIGTSTP);
  ASSERT_TRUE(server->wait_for_stderr(
      "[Error] Not suspended: the camera did not confirm the stop.\n",
      kProcessWait));
  EXPECT_NE(ProcessState(server->pid()), 'T');
  const size_t refused = camera.authenticated_requests().size();
  EXPECT_TRUE(IsMove(camera.authenticated_requests().back(), 0, 0, 0));
  camera.set_override(std::nullopt);
  // The watchdog goes on trying until a stop is confirmed.
  ASSERT_TRUE(camera.wait_for_authenticated(refused + 1, kProcessWait));
  EXPECT_TRUE(IsMove(camera.authenticated_requests()[refused], 0, 0, 0));

  server->send_signal(SIGTERM);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

// A camera that never answers holds a pan in its exchange, with moves
// queued behind it, when Ctrl-Z comes; then a supervisor's SIGTERM and
// SIGCONT. The suspension waits for the camera, the shutdown must not: from
// the signal on nothing queued reaches the camera, and the process ends
// within the shutdown's bound.
struct QueuedCase {
  const char* name;
  int queued;
  const char* address;
  int port;
};

void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

class ShutdownWhileSuspendingTest
    : public ::testing::TestWithParam<QueuedCase> {};

TEST_P(ShutdownWhileSuspendingTest,
       NothingQueuedIsSentAndTheExitKeepsItsBound) {
  const QueuedCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  simulator::Reply hang;
  hang.behaviour = simulator::Behaviour::kHang;
  camera.set_override(hang);
  auto server = Serve({}, c.address, c.port, true);
  ASSERT_TRUE(server);
  auto stub = testsupport::StubFor(c.port);
  auto first =
      std::async(std::launch::async, [&] { return PanAnswered(*stub, kPosi); });
  ASSERT_TRUE(camera.wait_for_in_flight(1, kProcessWait));
  // Each differs from what is remembered, so each would be sent.
  std::vector<std::future<grpc::StatusCode>> queued;
  for (int i = 0; i < c.queued; ++i) {
    queued.push_back(std::async(std::launch::async, [&stub, i] {
      grpc::ClientContext context;
      context.set_deadline(std::chrono::system_clock::now() +
                           std::chrono::seconds(60));
      oskentry::MoveRequest request;
      request.set_direction(i % 2 == 0 ? oskentry::nega : oskentry::posi);
      oskentry::OskCommonReply reply;
      switch (i % 3) {
        case 0:
          return stub->oskTilt(&context, request, &reply).error_code();
        case 1:
          return stub->oskZoom(&context, request, &reply).error_code();
        default:
          return stub->oskPan(&context, request, &reply).error_code();
      }
    }));
  }
  // Time for the calls to reach their handlers, and for the SIGTSTP to be
  // taken before the SIGTERM comes; what is checked below holds either way.
  std::this_thread::sleep_for(milliseconds(1000));
  server->send_group_signal(SIGTSTP);
  std::this_thread::sleep_for(milliseconds(200));

  const auto signalled = steady_clock::now();
  server->send_group_signal(SIGTERM);
  server->send_group_signal(SIGCONT);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  // The pan's exchange (5 s at most) and the final stop (5 s at most); a
  // shutdown that waits for the suspension runs the queue first.
  EXPECT_LT(MillisecondsSince(signalled), 12000);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(first.get());
  for (auto& q : queued) EXPECT_NE(q.get(), grpc::StatusCode::OK);

  const auto requests = camera.authenticated_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests.front(), 60, 0, 0));
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].received < signalled ||
                IsMove(requests[i], 0, 0, 0))
        << "a move sent after the signal: " << requests[i].body;
  }
  EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0)) << "no final stop";
}

INSTANTIATE_TEST_SUITE_P(
    Queues, ShutdownWhileSuspendingTest,
    ::testing::Values(QueuedCase{"Two", 2, "127.0.0.213", 30250},
                      QueuedCase{"Eight", 8, "127.0.0.214", 30251}),
    testsupport::CaseName());

// A signal for the whole group, as from a terminal or a supervisor.
struct GroupCase {
  const char* name;
  int signal_number;
  const char* address;
  int port;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

// A signal that comes while the suspension waits for the camera's stop
// cancels it: a SIGCONT drops the pending SIGTSTP, as the kernel does, and a
// shutdown signal goes first. Either way the process is not left stopped.
class InterruptedSuspensionTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(InterruptedSuspensionTest, LeavesTheProcessRunning) {
  const GroupCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  auto server = Serve({}, c.address, c.port, true);
  ASSERT_TRUE(server);
  auto stub = testsupport::StubFor(c.port);
  ASSERT_TRUE(Confirmed(*stub, kPosi));
  simulator::Reply slow =
      testsupport::CameraAnswer(simulator::FakeCamera::ok_body());
  slow.delay = milliseconds(1000);
  camera.set_override(slow);
  const size_t before = camera.authenticated_requests().size();

  server->send_group_signal(SIGTSTP);
  // The suspension's stop is at the camera.
  ASSERT_TRUE(camera.wait_for_authenticated(before + 1, kProcessWait));
  const auto signalled = steady_clock::now();
  server->send_group_signal(c.signal_number);
  if (c.signal_number == SIGCONT) {
    // Suspended regardless, the server would never answer.
    bool state = false;
    ASSERT_TRUE(PanAnswered(*stub, kNega, &state));
    EXPECT_TRUE(state);
    EXPECT_NE(ProcessState(server->pid()), 'T');
    server->send_signal(SIGTERM);
  }
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status) << "state " << ProcessState(server->pid());
  EXPECT_LT(MillisecondsSince(signalled), 12000);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  const auto requests = camera.authenticated_requests();
  EXPECT_TRUE(IsMove(requests[before], 0, 0, 0));
  EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0)) << "no final stop";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedSuspensionTest,
    ::testing::Values(GroupCase{"Continue", SIGCONT, "127.0.0.215", 30252},
                      GroupCase{"Terminate", SIGTERM, "127.0.0.216", 30253}),
    testsupport::CaseName());

class GroupSignalTest : public ::testing::TestWithParam<GroupCase> {};

// Ctrl-C, a closed terminal or a supervisor signal the whole group, the
// output relay too: it must live on to pass the shutdown's own lines, here
// the error line of a final stop the camera refuses.
TEST_P(GroupSignalTest, ShutdownLinesStillPass) {
  const GroupCase& c = GetParam();
  simulator::FakeCamera camera(c.address, kUser, kPassword);
  auto server = Serve({}, c.address, c.port, true);
  ASSERT_TRUE(server);
  auto stub = testsupport::StubFor(c.port);
  ASSERT_TRUE(Confirmed(*stub, kPosi));
  camera.set_override(testsupport::CameraAnswer("<Refused>busy</Refused>"));

  server->send_group_signal(c.signal_number);
  const auto status = server->wait(kProcessWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  const auto requests = camera.authenticated_requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(IsMove(requests.back(), 0, 0, 0));
  // One refused stop each: the final one, and an auto-stop that a slow
  // machine let come before the signal.
  const std::string refused =
      "\033[31m[Error] [set_ptz_ctrl] Fail to get node name in xml, "
      "response data: <Refused>busy</Refused>.\n\033[0m\n";
  std::string expected;
  for (size_t i = 1; i < requests.size(); ++i) expected += refused;
  EXPECT_EQ(server->stderr_text(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GroupSignalTest,
    ::testing::Values(GroupCase{"Term", SIGTERM, "127.0.0.185", 30185},
                      GroupCase{"Int", SIGINT, "127.0.0.186", 30186},
                      GroupCase{"Hup", SIGHUP, "127.0.0.187", 30187}),
    testsupport::CaseName());

}  // namespace
